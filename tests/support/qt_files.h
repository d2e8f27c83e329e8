#pragma once
// Reading and writing whole files in the Qt tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace qt_files {

inline const QByteArray kSignature("\xEF\xBB\xBF");

inline QByteArray read_bytes(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

inline void write_bytes(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace qt_files
