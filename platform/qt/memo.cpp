#include "platform/memo.h"

#include <QTextDocument>
#include <limits>
#include <new>
#include <string_view>

#include "platform/paths.h"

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

}  // namespace

TMemo::TMemo(QWidget* Owner) : QPlainTextEdit(Owner), Lines(&lines_), lines_(*this) {
  connect(document(), &QTextDocument::contentsChange, this, &TMemo::TextEdited);
}

void TMemo::TextEdited() {
  text_current_ = false;
}

const QString& TMemo::Text() {
  if (!text_current_) {
    text_ = crlf_text_of(*document());
    text_current_ = true;
  }
  return text_;
}

void TMemo::SetText(const QString& Text) {
  CheckCapacity(Text.size());
  PutText(Text);
}

QStringList TMemo::Strings() {
  QStringList lines = Text().split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

void TMemo::SetStrings(const QStringList& Strings) {
  QString text;
  for (const QString& line : Strings) text += line + QStringLiteral("\r\n");
  SetText(text);
}

void TMemo::CheckCapacity(qsizetype Length) const {
  const qsizetype limit = MaxLength > 0 ? qsizetype(MaxLength) : kControlCapacity;
  if (Length > limit) throw scripttext::EInvalidOperation();
}

void TMemo::PutText(QString Text) {
  text_current_ = false;  // until the document holds the new text
  setPlainText(Text);
  text_ = std::move(Text);
  text_current_ = true;
}

void TMemoStrings::LoadFromFile(const QString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  (void)Encoding;  // the core reads UTF-8 only
  const RedrawSuspended redraw(memo_);
  const std::filesystem::path path = platform::to_path(FileName);
  const scripttext::FileBytes bytes = scripttext::read_whole_file(path);
  QString text = decoded_text_of(bytes.view(), path);
  if (as_view(text) == as_view(memo_.Text())) return;
  memo_.CheckCapacity(text.size());
  memo_.PutText(std::move(text));
}

void TMemoStrings::SaveToFile(const QString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  scripttext::SaveToFile(platform::to_path(FileName), as_view(memo_.Text()), Encoding);
}

QString TMemoStrings::Text() const {
  return memo_.Text();
}

void TMemoStrings::SetText(const QString& Text) {
  memo_.SetText(Text);
}
