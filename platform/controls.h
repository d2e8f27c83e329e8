#pragma once
// The components a form holds. Each is created from its part of the form
// description and owned by its form. The classes are the same on every
// system; each backend supplies a Peer with the native control behind it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/form_description.h"
#include "platform/system.h"
#include "scripttext/script/script_file.h"

class TForm;

class TComponent : public TObject {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] TForm& Owner() const noexcept { return owner_; }

 protected:
  TComponent(TForm& Owner, std::string_view Name) : owner_(Owner), name_(Name) {}

 private:
  TForm& owner_;
  std::string name_;
};

// A component with a window of its own on the form.
class TControl : public TComponent {
 public:
  // The native control: a window handle under Win32, the widget under Qt.
  [[nodiscard]] virtual HWND Handle() const noexcept = 0;

 protected:
  using TComponent::TComponent;
};

class TButton final : public TControl {
 public:
  TButton(TForm& Owner, const TButtonProperties& Properties);
  ~TButton() override;

  TNotifyEvent OnClick;

  // What a click runs. The backends call it when the user clicks; it is the
  // one place where the toolkit calls into our code for a click, so no error
  // passes it: each goes to the application's error box.
  void Click() noexcept;

  [[nodiscard]] HWND Handle() const noexcept override;

  struct Peer;
  [[nodiscard]] Peer& peer() const noexcept { return *peer_; }

 private:
  std::unique_ptr<Peer> peer_;
};

class TMemo;

// The editor text as one UTF-16 string with CR LF line breaks, read and
// replaced only as a whole.
class TMemoStrings {
 public:
  explicit TMemoStrings(TMemo& Memo) noexcept : memo_(Memo) {}

  // Replaces the editor text with the file's decoded text. On any error the
  // editor keeps its text; an equal text leaves the editor untouched.
  void LoadFromFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding);
  // The same with a file's bytes already read, decoded as `Encoding` says;
  // FileName names the file in an error's message.
  void LoadFromStream(std::string_view Stream, const scripttext::EncodingCandidate& Encoding,
                      const UnicodeString& FileName);
  // Writes the signature, then the editor text exactly as it stands.
  void SaveToFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding);

  [[nodiscard]] UnicodeString Text() const;
  // Raises EInvalidOperation when the editor cannot take a text this long.
  void SetText(std::u16string_view Text);

 private:
  TMemo& memo_;
};

class TMemo final : public TControl {
 public:
  TMemo(TForm& Owner, const TMemoProperties& Properties);
  ~TMemo() override;

  TMemoStrings* const Lines;
  // Most UTF-16 units a loaded text may have; 0 leaves only the control's own limit.
  int MaxLength = 0;
  // Most UTF-16 units the editor takes: MaxLength, or else the control's own limit.
  [[nodiscard]] std::size_t Capacity() const noexcept;

  [[nodiscard]] HWND Handle() const noexcept override;

  struct Peer;
  [[nodiscard]] Peer& peer() const noexcept { return *peer_; }

 private:
  TMemoStrings lines_;
  std::unique_ptr<Peer> peer_;
};

// A picture from the program's resources, drawn at its own size from the
// control's top-left corner, beneath every other control, taking no input.
class TImage final : public TControl {
 public:
  TImage(TForm& Owner, const TImageProperties& Properties);
  ~TImage() override;

  [[nodiscard]] HWND Handle() const noexcept override;

  struct Peer;
  [[nodiscard]] Peer& peer() const noexcept { return *peer_; }

 private:
  std::unique_ptr<Peer> peer_;
};
