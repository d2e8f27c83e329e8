// The multi-line editor over QPlainTextEdit, and its text as one exact UTF-16
// string with CR LF line breaks.

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextOption>
#include <limits>
#include <new>
#include <span>
#include <string_view>

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/paths.h"
#include "platform/qt/form_peer.h"
#include "platform/qt/qt_widgets.h"

using platform::qt::handle_of;
using platform::qt::rect_of;
using platform::qt::to_qstring;
using platform::qt::to_unicode;

namespace {

// Document positions are ints; one more is taken by the final block.
constexpr qsizetype kControlCapacity = std::numeric_limits<int>::max() - 1;

// Resumes redrawing on every path, and repaints.
class RedrawSuspended {
 public:
  explicit RedrawSuspended(QWidget& widget) : widget_(widget), was_enabled_(widget.updatesEnabled()) {
    widget_.setUpdatesEnabled(false);
  }
  RedrawSuspended(const RedrawSuspended&) = delete;
  RedrawSuspended& operator=(const RedrawSuspended&) = delete;
  ~RedrawSuspended() { widget_.setUpdatesEnabled(was_enabled_); }

 private:
  QWidget& widget_;
  bool was_enabled_;
};

std::u16string_view as_view(const QString& text) {
  return {QStringView(text).utf16(), std::size_t(text.size())};
}

// The document keeps each line break as one paragraph separator; the editor
// text has CR LF there. Everything else is taken unchanged. The text grows in
// place, filled from the back, so that no second buffer of its size is touched.
QString crlf_text_of(const QTextDocument& document) {
  QString text = document.toRawText();
  const qsizetype breaks = text.count(QChar::ParagraphSeparator);
  if (breaks == 0) return text;
  qsizetype from = text.size();
  text.resize(from + breaks);
  QChar* data = text.data();
  for (qsizetype to = text.size(); from > 0;) {
    const QChar c = data[--from];
    if (c == QChar::ParagraphSeparator) {
      data[--to] = u'\n';
      data[--to] = u'\r';
    } else {
      data[--to] = c;
    }
  }
  return text;
}

// Decodes straight into the string the editor will take. A text too large to
// hold at all is one the editor cannot take either.
QString decoded_text_of(std::string_view bytes, const std::filesystem::path& path) {
  try {
    QString text(qsizetype(scripttext::max_decoded_length(bytes.size())), Qt::Uninitialized);
    const std::size_t length =
        scripttext::decode_script_bytes(bytes, path, reinterpret_cast<char16_t*>(text.data()));
    text.truncate(qsizetype(length));
    return text;
  } catch (const std::bad_alloc&) {
    throw scripttext::EInvalidOperation();
  }
}

QString start_text(std::span<const std::u16string_view> lines) {
  QString text;
  for (const std::u16string_view line : lines) text += to_qstring(line) + QStringLiteral("\r\n");
  return text;
}

Qt::ScrollBarPolicy scroll_bar(bool shown) {
  return shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
}

void apply_settings(QPlainTextEdit& editor, const TMemoProperties& properties) {
  const TScrollStyle bars = properties.ScrollBars;
  editor.setVerticalScrollBarPolicy(
      scroll_bar(bars == TScrollStyle::ssVertical || bars == TScrollStyle::ssBoth));
  editor.setHorizontalScrollBarPolicy(
      scroll_bar(bars == TScrollStyle::ssHorizontal || bars == TScrollStyle::ssBoth));
  editor.setLineWrapMode(properties.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  editor.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  editor.setTabChangesFocus(!properties.WantTabs);
  editor.setReadOnly(properties.ReadOnly);
}

}  // namespace

// The editor, and its text as the rest of the program sees it.
struct TMemo::Peer {
  // The text last put in, or rebuilt from the document since the last edit.
  // The document itself cannot give it back faithfully: its plain-text export
  // changes no-break spaces and line separators.
  QString text;
  bool text_current = true;
  // Last, so that it goes first: the document's last signals find the text still there.
  QPlainTextEdit editor;

  const QString& Text() {
    if (!text_current) {
      text = crlf_text_of(*editor.document());
      text_current = true;
    }
    return text;
  }

  void PutText(QString Text) {
    text_current = false;  // until the document holds the new text
    editor.setPlainText(Text);
    text = std::move(Text);
    text_current = true;
  }
};

TMemo::TMemo(TForm& Owner, const TMemoProperties& Properties)
    : TControl(Owner, Properties.Name),
      Lines(&lines_),
      MaxLength(Properties.MaxLength),
      lines_(*this),
      peer_(std::make_unique<Peer>()) {
  QPlainTextEdit& editor = peer_->editor;
  editor.setParent(&Owner.peer().window);
  editor.setObjectName(to_qstring(Properties.Name));
  editor.setGeometry(rect_of(Properties.Bounds));
  apply_settings(editor, Properties);
  peer_->PutText(start_text(Properties.Lines));
  Owner.peer().tab_stops.push_back({Properties.TabOrder, &editor});
  QObject::connect(editor.document(), &QTextDocument::contentsChange, &editor,
                   [peer = peer_.get()] { peer->text_current = false; });
}

TMemo::~TMemo() = default;

HWND TMemo::Handle() const noexcept {
  return handle_of(&peer_->editor);
}

namespace {

// The most UTF-16 units the editor takes.
qsizetype capacity_of(const TMemo& memo) {
  return memo.MaxLength > 0 ? qsizetype(memo.MaxLength) : kControlCapacity;
}

// Raises EInvalidOperation when the editor cannot take a text this long.
void check_capacity(const TMemo& memo, qsizetype length) {
  if (length > capacity_of(memo)) throw scripttext::EInvalidOperation();
}

}  // namespace

void TMemoStrings::LoadFromFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  (void)Encoding;  // the core reads UTF-8 only
  TMemo::Peer& peer = memo_.peer();
  const RedrawSuspended redraw(peer.editor);
  const std::filesystem::path path = platform::to_path(FileName);
  const scripttext::FileBytes bytes =
      scripttext::read_whole_file(path, scripttext::max_script_bytes(std::size_t(capacity_of(memo_))));
  QString text = decoded_text_of(bytes.view(), path);
  if (as_view(text) == as_view(peer.Text())) return;
  check_capacity(memo_, text.size());
  peer.PutText(std::move(text));
}

void TMemoStrings::SaveToFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  scripttext::SaveToFile(platform::to_path(FileName), as_view(memo_.peer().Text()), Encoding);
}

UnicodeString TMemoStrings::Text() const {
  return to_unicode(memo_.peer().Text());
}

void TMemoStrings::SetText(std::u16string_view Text) {
  check_capacity(memo_, qsizetype(Text.size()));
  memo_.peer().PutText(to_qstring(Text));
}
