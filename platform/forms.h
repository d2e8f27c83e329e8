#pragma once
// Forms: a top-level window built from its form description. The derived
// form calls ReadDescription in its constructor; that creates the window,
// then each component in the description's order, stores it in its field,
// binds its click handler, and finally sets the tab order.

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/form_description.h"
#include "platform/system.h"

// The full names of files dropped from another program, in the order given.
using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<UnicodeString>& FileNames)>;

class TForm : public TObject {
 public:
  ~TForm() override;

  // When set, files dragged from another program may be dropped on the form
  // or any of its controls. Other drops go where they went before: text
  // dropped on an editor is inserted there.
  TDropFilesEvent OnDropFiles;

  // What a drop of files runs. The backends call it on a drop; it is where
  // the toolkit calls into our code for one, so no error passes it: each
  // goes to the application's error box.
  void DropFiles(const std::vector<UnicodeString>& FileNames) noexcept;

  [[nodiscard]] HWND Handle() const noexcept;
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] UnicodeString Caption() const;

  // The components in creation order.
  [[nodiscard]] const std::vector<std::unique_ptr<TComponent>>& Components() const noexcept {
    return components_;
  }

  void Show();
  void Close();

  struct Peer;
  [[nodiscard]] Peer& peer() const noexcept { return *peer_; }

 protected:
  TForm();

  template <class Form>
  void ReadDescription(const TFormDescription<Form>& Description) {
    CreateWindowFor(Description.Properties);
    auto& self = static_cast<Form&>(*this);
    for (const auto& component : Description.Components) {
      std::visit([&](const auto& part) { CreateComponent(self, part); }, component);
    }
    if (Description.OnDropFiles != nullptr) {
      OnDropFiles = [&self, handler = Description.OnDropFiles](TObject* Sender,
                                                               const std::vector<UnicodeString>& FileNames) {
        (self.*handler)(Sender, FileNames);
      };
    }
    Loaded();
  }

 private:
  template <class Form>
  void CreateComponent(Form& Self, const TButtonDescription<Form>& Part) {
    TButton& button = Adopt(std::make_unique<TButton>(*this, Part.Properties));
    Self.*Part.Field = &button;
    if (Part.OnClick != nullptr) {
      button.OnClick = [&Self, handler = Part.OnClick](TObject* Sender) { (Self.*handler)(Sender); };
    }
  }

  template <class Form, class Part>
  void CreateComponent(Form& Self, const Part& part) {
    using Component = std::remove_pointer_t<std::remove_reference_t<decltype(Self.*part.Field)>>;
    Self.*part.Field = &Adopt(std::make_unique<Component>(*this, part.Properties));
  }

  template <class Component>
  Component& Adopt(std::unique_ptr<Component> Made) {
    Component& made = *Made;
    components_.push_back(std::move(Made));
    return made;
  }

  // Backend: creates the native window with the description's settings.
  void CreateWindowFor(const TFormProperties& Properties);
  // Backend: everything that needs all components, such as the tab order.
  void Loaded();

  std::string name_;
  std::vector<std::unique_ptr<TComponent>> components_;
  std::unique_ptr<Peer> peer_;
};
