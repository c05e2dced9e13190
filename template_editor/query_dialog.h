// The query link dialog "Программирование SQL-запроса": data source, the SELECT, FROM, WHERE
// and ORDER BY texts, the column of time marks, the row limit and the shift switch, with a test
// run ("Проверка") that shows the prepared SQL, its rows in a list and the result. It shows and
// changes a QueryEditor (link_editors.h); after OK, LinkText() is the query link.
#pragma once

#include <QDialog>
#include <vector>

#include "template_editor/link_editors.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace vgui {
class TLanguage;
}

namespace tavrin {

class QueryDialog : public QDialog {
  Q_OBJECT

 public:
  // `markers` are the template's markers with the moments last asked; `server` its server.
  QueryDialog(const QString& comment, const std::vector<vlinks::dtdef>& markers, const QString& server,
              QWidget* parent = nullptr, vgui::TLanguage* language = nullptr);
  const QString& LinkText() const { return link_; }

  // The test run ("Проверка").
  void Check();

  QComboBox* Dsn() const { return dsn_; }
  QLineEdit* Select() const { return select_; }
  QLineEdit* From() const { return from_; }
  QLineEdit* Where() const { return where_; }
  QLineEdit* OrderBy() const { return orderby_; }
  QSpinBox* AsTime() const { return astime_; }
  QSpinBox* Limit() const { return limit_; }
  QCheckBox* Shift() const { return shift_; }
  QLabel* SqlLabel() const { return sql_; }
  QLabel* ErrorLabel() const { return err_; }
  QTreeWidget* Rows() const { return rows_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CheckButton() const { return check_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ToEditor();
  void Ok();

  QueryEditor editor_;
  std::string comment_;
  std::vector<vlinks::dtdef> markers_;
  QString server_;
  QString link_;
  QComboBox* dsn_;
  QLineEdit* select_;
  QLineEdit* from_;
  QLineEdit* where_;
  QLineEdit* orderby_;
  QSpinBox* astime_;
  QSpinBox* limit_;
  QCheckBox* shift_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* check_;
  QLabel* sql_;
  QLabel* err_;
  QTreeWidget* rows_;
};

}  // namespace tavrin
