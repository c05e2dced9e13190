// The export dialog (see export_dialog.h).
#include "tools/VolmoraXML/export_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tools/VolmoraXML/folder_browser.h"

namespace volmoraxml {
namespace {

// Builds the export dialog in code and keeps its option string in step with the controls. Changes
// of the radio buttons, check boxes and dates lead to SetOK, which gathers the controls through
// Choice, has BuildExportSetting check them and shows the outcome. A choice that passes is stored
// in setting_, to be read after OK. The controls are created first, then connected, then given
// their defaults, so that setting a default already runs the handlers.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

// Widgets have the dialog or a group box as parent and the layouts only place them, so Qt frees
// them all with the dialog. The day is fixed here: the day counts do not shift if the dialog stays
// open past midnight.
TForm2::TForm2(const QString& folder, QWidget* parent, QDate today) : QDialog(parent), today_(today) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Настройка режима экспорта данных"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);

  RadioGroup1 = Named(new QGroupBox(QStringLiteral("Список параметров"), this), "RadioGroup1");
  RadioGroup1->setToolTip(QStringLiteral("Способ указания списка экспортируемых параметров "));
  auto* list = new QGridLayout(RadioGroup1);
  // Both radio buttons have RadioGroup1 as parent, which is what makes Qt treat them as exclusive:
  // checking one unchecks the other.
  RadioButton1 = Named(new QRadioButton(QStringLiteral("согласно XML-задания"), RadioGroup1), "RadioButton1");
  RadioButton2 = Named(new QRadioButton(QStringLiteral("по маске"), RadioGroup1), "RadioButton2");
  RadioButton2->setToolTip(QStringLiteral("XML-список игнорируется, выбор по маске"));
  CheckBox6 = Named(new QCheckBox(QStringLiteral("указанные устройства"), RadioGroup1), "CheckBox6");
  CheckBox1 = Named(new QCheckBox(QStringLiteral("периодичные"), RadioGroup1), "CheckBox1");
  CheckBox2 = Named(new QCheckBox(QStringLiteral("НЕпериодичные"), RadioGroup1), "CheckBox2");
  CheckBox3 = Named(new QCheckBox(QStringLiteral("исходные"), RadioGroup1), "CheckBox3");
  CheckBox4 = Named(new QCheckBox(QStringLiteral("вычисляемые"), RadioGroup1), "CheckBox4");
  list->addWidget(RadioButton1, 0, 0, 1, 2);
  list->addWidget(RadioButton2, 1, 0);
  list->addWidget(CheckBox6, 1, 1);
  list->addWidget(CheckBox1, 2, 0);
  list->addWidget(CheckBox2, 2, 1);
  list->addWidget(CheckBox3, 3, 0);
  list->addWidget(CheckBox4, 3, 1);
  layout->addWidget(RadioGroup1);

  auto* days = new QHBoxLayout;
  auto date_edit = [&](const char* name) {
    auto* edit = Named(new QDateEdit(this), name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return edit;
  };
  days->addWidget(Named(new QLabel(QStringLiteral("c"), this), "Label1"));
  DateTimePicker1 = date_edit("DateTimePicker1");
  days->addWidget(DateTimePicker1);
  days->addWidget(Named(new QLabel(QStringLiteral("по"), this), "Label2"));
  DateTimePicker2 = date_edit("DateTimePicker2");
  days->addWidget(DateTimePicker2);
  CheckBox5 = Named(new QCheckBox(QStringLiteral("текущ.момент"), this), "CheckBox5");
  days->addWidget(CheckBox5);
  layout->addLayout(days);

  auto* GroupBox1 = Named(new QGroupBox(QStringLiteral("папка для результата"), this), "GroupBox1");
  auto* place = new QHBoxLayout(GroupBox1);
  Edit1 = Named(new QLineEdit(GroupBox1), "Edit1");
  Button3 = Named(new QPushButton(QStringLiteral("..."), GroupBox1), "Button3");
  place->addWidget(Edit1, 1);
  place->addWidget(Button3);
  layout->addWidget(GroupBox1);

  auto* limits = new QHBoxLayout;
  limits->addWidget(Named(new QLabel(QStringLiteral("Лимит, тыс.элементов:"), this), "Label3"));
  SpinEdit1 = Named(new QSpinBox(this), "SpinEdit1");
  SpinEdit1->setRange(1, 10000);
  limits->addWidget(SpinEdit1);
  CheckBox7 = Named(new QCheckBox(QStringLiteral("добавлять описание"), this), "CheckBox7");
  CheckBox8 = Named(new QCheckBox(QStringLiteral("упрощенный формат данных"), this), "CheckBox8");
  limits->addWidget(CheckBox7);
  limits->addWidget(CheckBox8);
  layout->addLayout(limits);

  Label4 = Named(new QLabel(this), "Label4");
  Label4->setWordWrap(true);
  layout->addWidget(Label4);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = Named(new QPushButton(QStringLiteral("OK"), this), "Button1");
  Button1->setToolTip(QStringLiteral("Выполнить экспорт согласно указанным настройкам"));
  Button1->setDefault(true);
  Button2 = Named(new QPushButton(QStringLiteral("Cancel"), this), "Button2");
  Button2->setToolTip(QStringLiteral("Отменить экспорт"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);

  browse_ = new TBrowseForFolder(this);
  browse_->setObjectName(QStringLiteral("BrowseForFolder1"));

  // FormCreate: the defaults, each change running its handler as the operator's would.
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    // A switch fires toggled for the button going off as well as for the one going on. Acting only
    // on the latter runs EnableMask once per switch.
    if (on) EnableMask(false);
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) EnableMask(true);
  });
  connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) {
    // With the current moment as the end, the option string does not use the second date, so it is
    // locked while the box is checked.
    DateTimePicker2->setEnabled(!on);
    SetOK();
  });
  for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox6, CheckBox7, CheckBox8}) {
    connect(box, &QCheckBox::toggled, this, &TForm2::SetOK);
  }
  connect(DateTimePicker1, &QDateEdit::dateChanged, this, &TForm2::SetOK);
  connect(DateTimePicker2, &QDateEdit::dateChanged, this, &TForm2::SetOK);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);

  const ExportChoice d = DefaultExportChoice(folder, today_);
  Edit1->setText(d.folder);
  // CheckBox5 starts unchecked, so checking it fires toggled and locks DateTimePicker2. If the
  // handler were connected after this line, that date would stay editable.
  CheckBox5->setChecked(d.up_to_now);
  DateTimePicker2->setDate(d.to);
  DateTimePicker1->setDate(d.from);
  RadioButton1->setChecked(!d.by_mask);
  CheckBox1->setChecked(d.periodic);
  CheckBox2->setChecked(d.non_periodic);
  CheckBox3->setChecked(d.source);
  CheckBox4->setChecked(d.computed);
  SpinEdit1->setValue(d.limit_thousands);
  // A last explicit call, since a setter that changes nothing fires no signal and SpinEdit1 has no
  // handler. With the defaults Label4 then shows ACTION=10 FINFO=0 FALLPAR=0 LIMIT=200000
  // FROM=DAY2 TO=CURRENT.
  EnableMask(d.by_mask);
}

void TForm2::EnableMask(bool on) {
  // Disabled boxes keep their checks, so going back to the mask restores the earlier choice; until
  // then BuildExportSetting ignores them. CheckBox7 and CheckBox8 apply in both modes and are left
  // out.
  for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox6}) box->setEnabled(on);
  SetOK();
}

ExportChoice TForm2::Choice() const {
  ExportChoice c;
  c.by_mask = RadioButton2->isChecked();
  c.listed_devices = CheckBox6->isChecked();
  c.periodic = CheckBox1->isChecked();
  c.non_periodic = CheckBox2->isChecked();
  c.source = CheckBox3->isChecked();
  c.computed = CheckBox4->isChecked();
  c.from = DateTimePicker1->date();
  c.to = DateTimePicker2->date();
  c.up_to_now = CheckBox5->isChecked();
  c.folder = Edit1->text();
  c.limit_thousands = SpinEdit1->value();
  c.descriptions = CheckBox7->isChecked();
  c.simplified = CheckBox8->isChecked();
  return c;
}

void TForm2::SetOK() {
  ExportSetting s = BuildExportSetting(Choice(), today_);
  if (!s.error.isEmpty()) {
    Label4->setStyleSheet(QStringLiteral("color: red"));
    Label4->setText(s.error);
    // setting_ still holds the last choice that passed, so OK is disabled to keep that older one
    // from being accepted in place of what the controls show.
    Button1->setEnabled(false);
    return;
  }
  setting_ = s;
  Label4->setStyleSheet(QStringLiteral("color: black"));
  Label4->setText(s.options);
  Button1->setEnabled(true);
}

void TForm2::Button1Click() {
  // The limit and the folder field have no handler, so the check runs again to bring their present
  // values into setting_. The button's enabled state then tells whether it passed.
  SetOK();
  if (Button1->isEnabled()) accept();
}

void TForm2::Button3Click() {
  browse_->FolderName = Edit1->text();
  browse_->SetFlags({TBrowseFlag::bf_NEWDIALOGSTYLE});
  // Cancelling the picker leaves the typed folder as it was. A new one reaches setting_ at the
  // next SetOK, at the latest on OK.
  if (browse_->Execute()) Edit1->setText(browse_->FolderName);
}

}  // namespace volmoraxml
