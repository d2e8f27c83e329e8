// The multi-line editor over QPlainTextEdit, and its text as one exact UTF-16
// string with CR LF line breaks.
//
// The document is the text's only copy. It keeps each line break as one
// paragraph separator, which reads back as CR LF. It would also take U+2029,
// U+FDD0 and U+FDD1 for line breaks, and they would come back as CR LF; so
// each goes into the document as an object replacement character whose
// format says which character it stands for, and reads back as that
// character. Text comes in through the same path whether it is loaded, set,
// pasted or dropped, and goes out through the same path whether it is saved
// or copied, so these characters survive every edit.

#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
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

// What a stand-in is in the document, and the format property that says
// which character it stands for.
constexpr char16_t kStandIn = QChar::ObjectReplacementCharacter;
constexpr int kStandsFor = QTextFormat::UserProperty;

// Characters that the document would take for line breaks, kept as stand-ins.
bool needs_stand_in(QChar c) noexcept {
  return c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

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

// Inserts text at the cursor: CR LF, lone CR and lone LF become line breaks,
// and the characters that need it go in as stand-ins. What is inserted takes
// the cursor's format without any stand-in's mark.
void insert_text(QTextCursor& cursor, const QString& text) {
  QTextCharFormat plain = cursor.charFormat();
  plain.clearProperty(kStandsFor);
  qsizetype from = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (!needs_stand_in(text[at])) continue;
    if (at > from) cursor.insertText(text.sliced(from, at - from), plain);
    QTextCharFormat stand_in = plain;
    stand_in.setProperty(kStandsFor, int(text[at].unicode()));
    cursor.insertText(QString(QChar(kStandIn)), stand_in);
    from = at + 1;
  }
  if (from < text.size()) cursor.insertText(from == 0 ? text : text.sliced(from), plain);
}

// Text taken from the document at `position` (as toRawText or selectedText
// give it), made editor text in place: each paragraph separator becomes
// `line_break`, each stand-in the character it stands for. A line break of two
// units grows the text in place, filled from the back, so that no second
// buffer of its size is touched.
QString resolved_text(QTextDocument& document, int position, QString raw, QStringView line_break) {
  const qsizetype breaks = raw.count(QChar::ParagraphSeparator);
  const qsizetype growth = breaks * (line_break.size() - 1);
  qsizetype from = raw.size();
  raw.resize(from + growth);
  QChar* data = raw.data();
  QTextCursor reader(&document);
  for (qsizetype to = raw.size(); from > 0;) {
    const QChar c = data[--from];
    if (c == QChar::ParagraphSeparator) {
      for (qsizetype i = line_break.size(); i > 0;) data[--to] = line_break[--i];
    } else if (c == kStandIn) {
      // The format of the character before the cursor: the stand-in's own.
      reader.setPosition(position + int(from) + 1);
      const QVariant stands_for = reader.charFormat().property(kStandsFor);
      data[--to] = stands_for.isValid() ? QChar(char16_t(stands_for.toInt())) : c;
    } else {
      data[--to] = c;
    }
  }
  return raw;
}

// Decodes straight into the string the editor will take, trimmed to its
// length. A text too large to hold at all is one the editor cannot take either.
QString decoded_text_of(std::string_view bytes, const std::filesystem::path& path) {
  try {
    QString text(qsizetype(scripttext::max_decoded_length(bytes.size())), Qt::Uninitialized);
    const std::size_t length =
        scripttext::decode_script_bytes(bytes, path, reinterpret_cast<char16_t*>(text.data()));
    text.truncate(qsizetype(length));
    text.squeeze();  // shrinks in place: the room for line breaks that grew is given back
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

// The editor widget: text goes in and out of the clipboard and drags as
// editor text, stand-ins resolved; files dropped on it go to its form.
class Editor final : public QPlainTextEdit {
 public:
  explicit Editor(TForm& form) : form_(form) {}

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!platform::qt::take_file_drag(form_, *event)) QPlainTextEdit::dragEnterEvent(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!platform::qt::take_file_drag(form_, *event)) QPlainTextEdit::dragMoveEvent(event);
  }
  void dropEvent(QDropEvent* event) override {
    if (!platform::qt::take_file_drag(form_, *event)) QPlainTextEdit::dropEvent(event);
  }

  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(resolved_text(*document(), selection.selectionStart(), selection.selectedText(), u"\n"));
    return data;
  }

  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || !source->hasText()) return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insert_text(cursor, source->text());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
  }

 private:
  TForm& form_;
};

}  // namespace

struct TMemo::Peer {
  explicit Peer(TForm& form) : editor(form) {}

  Editor editor;

  QString Text() { return resolved_text(*editor.document(), 0, editor.document()->toRawText(), u"\r\n"); }

  // Without building the text: every character counts once, a line break twice.
  [[nodiscard]] qsizetype TextLength() const {
    const QTextDocument& document = *editor.document();
    return qsizetype(document.characterCount() - 1) + (document.blockCount() - 1);
  }

  [[nodiscard]] bool HoldsText(const QString& Text) {
    return Text.size() == TextLength() && as_view(Text) == as_view(this->Text());
  }

  // Replaces the whole text, as one change that cannot be undone, with the
  // caret at the start.
  void PutText(const QString& Text) {
    {
      const QSignalBlocker quiet(editor);  // emptying it first is no change of its own
      editor.setPlainText(QString());
    }
    QTextDocument& document = *editor.document();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    insert_text(cursor, Text);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(true);
    editor.moveCursor(QTextCursor::Start);
  }
};

TMemo::TMemo(TForm& Owner, const TMemoProperties& Properties)
    : TControl(Owner, Properties.Name),
      Lines(&lines_),
      MaxLength(Properties.MaxLength),
      lines_(*this),
      peer_(std::make_unique<Peer>(Owner)) {
  QPlainTextEdit& editor = peer_->editor;
  editor.setParent(&Owner.peer().window);
  editor.setObjectName(to_qstring(Properties.Name));
  editor.setGeometry(rect_of(Properties.Bounds));
  apply_settings(editor, Properties);
  peer_->PutText(start_text(Properties.Lines));
  Owner.peer().tab_stops.push_back({Properties.TabOrder, &editor});
}

TMemo::~TMemo() = default;

HWND TMemo::Handle() const noexcept {
  return handle_of(&peer_->editor);
}

namespace {

// Raises EInvalidOperation when the editor cannot take a text this long.
void check_capacity(const TMemo& memo, qsizetype length) {
  if (std::size_t(length) > memo.Capacity()) throw scripttext::EInvalidOperation();
}

// The file's bytes live only while they are decoded.
QString read_text(const TMemo& memo, const UnicodeString& FileName) {
  const std::filesystem::path path = platform::to_path(FileName);
  const scripttext::FileBytes bytes =
      scripttext::read_whole_file(path, scripttext::max_script_bytes(memo.Capacity()));
  return decoded_text_of(bytes.view(), path);
}

// UTF-8 is decoded straight into the editor's string, as LoadFromFile does;
// any other encoding through the core, whose copy goes as soon as the
// editor's own is made.
QString decoded_text_as(std::string_view bytes, const scripttext::EncodingCandidate& encoding,
                        const UnicodeString& FileName) {
  const std::filesystem::path path = platform::to_path(FileName);
  if (scripttext::is_plain_utf8(encoding)) {
    return decoded_text_of(bytes, path);
  }
  try {
    return to_qstring(scripttext::LoadFromStream(bytes, encoding, path));
  } catch (const std::bad_alloc&) {
    throw scripttext::EInvalidOperation();
  }
}

// What loading ends with: an equal text leaves the editor untouched.
void take_loaded_text(TMemo& memo, const QString& text) {
  TMemo::Peer& peer = memo.peer();
  if (peer.HoldsText(text)) return;
  check_capacity(memo, text.size());
  peer.PutText(text);
}

}  // namespace

std::size_t TMemo::Capacity() const noexcept {
  return std::size_t(MaxLength > 0 ? qsizetype(MaxLength) : kControlCapacity);
}

void TMemoStrings::LoadFromFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  (void)Encoding;  // the core reads UTF-8 only
  const RedrawSuspended redraw(memo_.peer().editor);
  take_loaded_text(memo_, read_text(memo_, FileName));
}

void TMemoStrings::LoadFromStream(std::string_view Stream, const scripttext::EncodingCandidate& Encoding,
                                  const UnicodeString& FileName) {
  const RedrawSuspended redraw(memo_.peer().editor);
  take_loaded_text(memo_, decoded_text_as(Stream, Encoding, FileName));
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
