// The about box: the logged-on user's name and the text the core reports about itself.
#pragma once

#include <QDialog>

class QLabel;

namespace stavlin {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(const QString& user_name, const QString& copyright, QWidget* parent = nullptr);
  QLabel* UserLabel() const { return user_; }
  QLabel* CopyrightLabel() const { return copyright_; }

 private:
  QLabel* user_;
  QLabel* copyright_;
};

}  // namespace stavlin
