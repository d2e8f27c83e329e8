/*
 * Turns an encoded picture into a 32-bit bitmap through the Windows Imaging Component. Loading by
 * name finds the resource's bytes in the program's own module and passes them to the decoder, so a
 * missing resource arrives there as an empty view and gives nothing. The decoder reads the first
 * frame, converts it to BGR and copies the rows into a DIB section that the returned Picture owns.
 * Failures yield an empty optional, with COM references and any bitmap released on the way out.
 */
#include "platform/win32/picture.h"

// After windows.h, which it needs.
#include <wincodec.h>

#include <limits>

namespace platform::win32 {
namespace {

// Holds one reference to a COM object.
template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (object_ != nullptr) object_->Release();
  }
  [[nodiscard]] Interface* operator->() const noexcept { return object_; }
  [[nodiscard]] Interface* get() const noexcept { return object_; }
  // Call this only while the reference is empty: a COM call writes over the pointer without
  // releasing what it held.
  [[nodiscard]] Interface** out() noexcept { return &object_; }

 private:
  Interface* object_ = nullptr;
};

// COM for the imaging component, whether or not the caller has started it.
class ComScope {
 public:
  // S_FALSE, for a thread already initialized in this mode, also counts as success and needs its
  // own CoUninitialize. A thread in the other mode gives a failure code, which must not be
  // balanced.
  ComScope() noexcept : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (started_) CoUninitialize();
  }

 private:
  bool started_;
};

std::string_view resource_bytes(std::string_view resource) noexcept {
  const std::wstring name = resource_name(resource);
  HMODULE module = program_instance();
  HRSRC found = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  // The view points into the loaded module, so nobody frees it.
  return {static_cast<const char*>(data), SizeofResource(module, found)};
}

}  // namespace

std::optional<Picture> decode_picture(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
  // Declared before the references so that it is destroyed after them: each Release must run
  // before CoUninitialize.
  const ComScope com;
  ComRef<IWICImagingFactory> factory;
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICFormatConverter> converter;
  UINT width = 0;
  UINT height = 0;
  // Each step uses the pointer that the one before it filled, so the order matters and && stops at
  // the first failure. The width limit keeps width * 4 within 32 bits, and the height limit lets
  // it be negated as a LONG.
  const bool decoded =
      SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()))) &&
      SUCCEEDED(factory->CreateStream(stream.out())) &&
      SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                             DWORD(bytes.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                 decoder.out())) &&
      SUCCEEDED(decoder->GetFrame(0, frame.out())) &&
      SUCCEEDED(factory->CreateFormatConverter(converter.out())) &&
      SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                      nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height)) && width > 0 && height > 0 &&
      width <= UINT(std::numeric_limits<LONG>::max() / 4) && height <= UINT(std::numeric_limits<LONG>::max());
  if (!decoded) return std::nullopt;

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = LONG(width);
  format.bmiHeader.biHeight = -LONG(height);  // top-down rows, as the converter writes them
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  Picture picture{GdiObject<HBITMAP>(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &pixels, nullptr, 0)),
                  {LONG(width), LONG(height)}};
  if (!picture.bitmap) return std::nullopt;
  const UINT stride = width * 4;
  // Multiplied in 64 bits, since CopyPixels takes a UINT size: 521 x 300 gives a stride of 2084
  // and 625200 bytes.
  const unsigned long long total = 1ULL * stride * height;
  if (total > std::numeric_limits<UINT>::max() ||
      FAILED(converter->CopyPixels(nullptr, stride, UINT(total), static_cast<BYTE*>(pixels)))) {
    return std::nullopt;
  }
  return picture;
}

std::optional<Picture> load_picture(std::string_view resource) {
  return decode_picture(resource_bytes(resource));
}

}  // namespace platform::win32
