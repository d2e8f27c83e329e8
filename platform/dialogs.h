#pragma once
// File dialogs over Qt's own (non-native) file dialog. Each keeps the name
// and filter chosen last and offers them again. Tests queue the next answers.

#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// "Name|*.a;*.b;|Name2|*.c;" as Qt's name filters "Name (*.a *.b)", "Name2 (*.c)".
QStringList QtNameFilters(const QString& Filter);

// A scripted answer: confirm with a name (and a filter index when above 0), or cancel.
struct TDialogAnswer {
  bool Confirm = false;
  QString FileName;
  int FilterIndex = 0;
};

class TCommonDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Filter MEMBER Filter)
  Q_PROPERTY(int FilterIndex MEMBER FilterIndex)
  Q_PROPERTY(QString FileName MEMBER FileName)

 public:
  QString Filter;
  int FilterIndex = 1;  // counted from 1
  QString FileName;

  // Shows the dialog modally; true when the user confirms.
  bool Execute();

  // The dialog that Execute() would show, set up with the last name and filter.
  std::unique_ptr<QFileDialog> CreateFileDialog() const;

  // The next Execute() of any dialog takes the first queued answer instead of showing.
  static void QueueAnswer(TDialogAnswer Answer);
  static qsizetype QueuedAnswers();
  static void ClearAnswers();

 protected:
  explicit TCommonDialog(QObject* Owner);
  virtual void Configure(QFileDialog& Dialog) const = 0;

 private:
  void Accept(const QString& Name, int Index);
};

class TOpenDialog : public TCommonDialog {
  Q_OBJECT
 public:
  explicit TOpenDialog(QObject* Owner = nullptr) : TCommonDialog(Owner) {}

 protected:
  void Configure(QFileDialog& Dialog) const override;
};

class TSaveDialog : public TCommonDialog {
  Q_OBJECT
 public:
  explicit TSaveDialog(QObject* Owner = nullptr) : TCommonDialog(Owner) {}

 protected:
  void Configure(QFileDialog& Dialog) const override;
};
