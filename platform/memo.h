#pragma once
// The multi-line editor. Its text, as the rest of the program sees it, is one
// UTF-16 string with CR LF line breaks, read and replaced only as a whole
// through Lines.

#include <QPlainTextEdit>
#include <QString>

#include "scripttext/script_file.h"

class TMemo;

class TMemoStrings {
 public:
  explicit TMemoStrings(TMemo& Memo) : memo_(Memo) {}

  // Replaces the editor text with the file's decoded text. On any error the
  // editor keeps its text.
  void LoadFromFile(const QString& FileName, const scripttext::TUTF8Encoding& Encoding);
  // Writes the signature, then the editor text exactly as it stands.
  void SaveToFile(const QString& FileName, const scripttext::TUTF8Encoding& Encoding);

  QString Text() const;
  void SetText(const QString& Text);

 private:
  TMemo& memo_;
};

class TMemo : public QPlainTextEdit {
  Q_OBJECT
  // Most UTF-16 units the editor takes; 0 leaves only the control's own limit.
  Q_PROPERTY(int MaxLength MEMBER MaxLength)
  // The text as lines, each ending in CR LF.
  Q_PROPERTY(QStringList Strings READ Strings WRITE SetStrings)

 public:
  explicit TMemo(QWidget* Owner = nullptr);

  int MaxLength = 0;
  TMemoStrings* const Lines;

  // The editor text with CR LF breaks, exact for every character.
  const QString& Text();
  void SetText(const QString& Text);
  QStringList Strings();
  void SetStrings(const QStringList& Strings);

 private:
  friend class TMemoStrings;
  // Raises EInvalidOperation when the editor cannot take a text this long.
  void CheckCapacity(qsizetype Length) const;
  void PutText(QString Text);
  void TextEdited();

  TMemoStrings lines_;
  // The text last put in, or rebuilt from the document since the last edit.
  // The document itself cannot give it back faithfully: its plain-text export
  // changes no-break spaces and line separators.
  QString text_;
  bool text_current_ = true;
};
