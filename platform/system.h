#pragma once
// What every part of the platform layer shares: the string type of the
// window's texts and names, the root object, click events, and the system's
// opaque window and instance handles.

#include <functional>
#include <string>
#include <string_view>

// Texts and file names as the window shows and returns them: UTF-16.
using UnicodeString = std::u16string;

// The root of everything that can send an event.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Opaque handles, declared as the system declares them so that the Win32
// backend sees the very same types. Elsewhere they only identify a window.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
