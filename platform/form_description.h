#pragma once
// A form description: the window's settings and its components, in creation
// order, as constant data. Both backends read the same description, so no
// position, size, caption, tab order or setting is written twice. Fields and
// click handlers are member pointers, so the compiler checks every binding.

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/system.h"

class TButton;
class TMemo;
class TImage;
class TOpenDialog;
class TSaveDialog;

enum class TBorderStyle { bsSizeable, bsSingle };

// A set of the title bar's icons.
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

// The system colours a description may name.
enum class TColor { clBtnFace, clWindow };

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Positions and sizes in pixels at the design resolution, relative to the
// form's client area.
struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

struct TFontDescription {
  std::u16string_view Name;
  int Height = 0;  // character height in pixels at the design resolution
};

struct TButtonProperties {
  std::string_view Name;
  TBounds Bounds;
  std::u16string_view Caption;
  int TabOrder = 0;
};

struct TMemoProperties {
  std::string_view Name;
  TBounds Bounds;
  std::span<const std::u16string_view> Lines;  // each followed by CR LF
  int TabOrder = 0;
  TScrollStyle ScrollBars = TScrollStyle::ssNone;
  bool WordWrap = true;
  bool WantReturns = true;
  bool WantTabs = false;
  bool ReadOnly = false;
  int MaxLength = 0;  // 0: no limit of our own
};

struct TImageProperties {
  std::string_view Name;
  TBounds Bounds;
  std::string_view Picture;  // the name of the picture among the program's resources
  bool Stretch = false;
  bool Center = false;
  bool Proportional = false;
};

struct TDialogProperties {
  std::string_view Name;
  std::u16string_view Filter;  // "Name|*.a;*.b;|Name2|*.c;"
  int FilterIndex = 1;
};

template <class Form>
struct TButtonDescription {
  TButton* Form::*Field;
  TButtonProperties Properties;
  void (Form::*OnClick)(TObject* Sender) = nullptr;
};

template <class Form>
struct TMemoDescription {
  TMemo* Form::*Field;
  TMemoProperties Properties;
};

template <class Form>
struct TImageDescription {
  TImage* Form::*Field;
  TImageProperties Properties;
};

template <class Form>
struct TOpenDialogDescription {
  TOpenDialog* Form::*Field;
  TDialogProperties Properties;
};

template <class Form>
struct TSaveDialogDescription {
  TSaveDialog* Form::*Field;
  TDialogProperties Properties;
};

template <class Form>
using TComponentDescription =
    std::variant<TButtonDescription<Form>, TMemoDescription<Form>, TImageDescription<Form>,
                 TOpenDialogDescription<Form>, TSaveDialogDescription<Form>>;

// The form's own settings, apart from its components.
struct TFormProperties {
  std::string_view Name;
  std::u16string_view Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
  TBorderStyle BorderStyle = TBorderStyle::bsSizeable;
  unsigned BorderIcons = biSystemMenu | biMinimize | biMaximize;
  TColor Color = TColor::clBtnFace;
  TFontDescription Font;
  int PixelsPerInch = 96;  // the design resolution
  int TextHeight = 13;     // the font's text height at the design resolution
  std::string_view Icon;   // the name of the icon among the program's resources
};

template <class Form>
struct TFormDescription {
  TFormProperties Properties;
  std::span<const TComponentDescription<Form>> Components;  // in creation order
  // Files dropped on the form or any of its controls; none: the form takes no files.
  void (Form::*OnDropFiles)(TObject* Sender, const std::vector<UnicodeString>& FileNames) = nullptr;
};
