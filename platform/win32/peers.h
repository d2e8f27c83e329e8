#pragma once
// The native side of the forms and their controls under Win32. Only the
// backend and its tests include this.

#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/win32/dpi.h"
#include "platform/win32/win32.h"

// A top-level window of our own class. Controls register here so that the
// form lays them out at its resolution, sets their font, and routes their
// clicks; pictures register so that the form paints them as its background.
struct TForm::Peer {
  explicit Peer(TForm& Form) noexcept : form(Form) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  void create_window(const TFormProperties& Properties);

  // A child control at its design bounds, in the form's font.
  [[nodiscard]] HWND create_control(const wchar_t* window_class, std::u16string_view text, DWORD style,
                                    DWORD ex_style, const TBounds& bounds, int tab_order,
                                    TButton* button = nullptr);
  void destroy_control(HWND control) noexcept;

  void add_picture(const TImage& image);
  void remove_picture(const TImage& image) noexcept;

  // The controls' stacking order, which is the order Tab follows.
  void apply_tab_order() noexcept;

  [[nodiscard]] platform::win32::DpiScale scale() const noexcept {
    return {properties.PixelsPerInch, int(dpi)};
  }
  [[nodiscard]] HFONT font() const noexcept { return font_.get(); }

  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  TForm& form;
  HWND hwnd = nullptr;
  TFormProperties properties;
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  bool shown = false;

 private:
  struct Control {
    HWND hwnd = nullptr;
    TBounds bounds;
    int tab_order = 0;
    TButton* button = nullptr;
  };

  [[nodiscard]] DWORD style() const noexcept;
  [[nodiscard]] SIZE outer_size(UINT at_dpi) const noexcept;
  [[nodiscard]] RECT scaled(const TBounds& bounds) const noexcept;
  void apply_dpi(UINT new_dpi, const RECT* suggested);
  void load_icons() noexcept;
  void paint_background(HDC dc) const noexcept;
  void on_command(WPARAM wparam, LPARAM lparam) const;
  [[nodiscard]] LRESULT default_button() const noexcept;
  void on_activate(WPARAM wparam) noexcept;
  void restore_focus() noexcept;

  std::vector<Control> controls_;
  std::vector<const TImage*> pictures_;
  platform::win32::GdiObject<HFONT> font_;
  platform::win32::IconHandle big_icon_;
  platform::win32::IconHandle small_icon_;
  HWND focus_ = nullptr;  // the control that had the focus when the form was last deactivated
};

struct TButton::Peer {
  HWND hwnd = nullptr;
};

struct TMemo::Peer {
  HWND hwnd = nullptr;
};

// A picture decoded once from the program's resources; the form paints it.
struct TImage::Peer {
  TForm& form;
  TBounds bounds;
  platform::win32::GdiObject<HBITMAP> picture;  // 32 bits a pixel, top-down
  SIZE size{0, 0};

  // Draws the picture and then leaves the area it covers out of `dc`'s clipping.
  void paint(HDC dc, platform::win32::DpiScale scale) const noexcept;
};
