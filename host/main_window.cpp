/*
 * Builds the server's window in code and ties its buttons, boxes and timers to handlers. The
 * constructor creates the host server with the window as its view and wires the signals last; the
 * first show event runs FormShow, which sets the restart timer from the two boxes and starts
 * listening. After that the buttons and Timer1 act on host_ or hand it to restart_, while the
 * server reports back through ShowCounter and ShowLastClient, which only post label changes to the
 * window's thread.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QMessageBox>
#include <QMetaObject>
#include <QShowEvent>

#include <charconv>

#include "platform/date_time.h"
#include "platform/exception.h"
#include "platform/process.h"

namespace halvo {

namespace {

const char* const kHelpText =
    "This server demo includes an inventory service and a query service.\r\n"
    "Push the Listen button to make the server listen for clients and serve requests.\r\n"
    "Push the Dont listen button to stop serving new requests.\r\n"
    "\r\n"
    "As minimum a server needs to include a TTolvaServer component and some TTolvaCustomServerTransport "
    "component. In this demo, the TTolvaTCPIPIndyServerTransport components is used.\r\n"
    "By adding more server transport components, the server can service many different transport channels "
    "simultainously. F.ex. if a TTolvaSMSServerTransport existed and was added to this project, the TTolvaServer "
    "would at the same time service both TCPIP bound clients and clients communicating via SMS.\r\n"
    "\r\n"
    "Definition of which services the server should provide to clients is made in code f.ex. in the OnCreate "
    "event of the TForm.\r\n"
    "\r\n"
    "Remember in this demo to setup the bindings for which clients are allowed to connect and on which ports on "
    "the TolvaTCPIPIndyServerTransport1 components Bindings property.\r\n"
    "To allow any clients, use 0.0.0.0. Default settings is only local host can access server (127.0.0.1).";

// Accepts only text that is a number from first character to last. from_chars stops at the first
// character it can't use, so "12x" leaves end short and is refused, as are "", " 5" and "+5". A
// number beyond int is refused too, but "-1" passes.
int WholeNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw Exception("'" + text + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

// Widening to int64_t before multiplying keeps large values exact: 597 hours is 2149200000 ms,
// more than an int holds. For "1" and "30" the sum is 1800000 + 3600000 = 5400000. Negative parts
// are added as they are, so the result can be zero or below.
int64_t RestartInterval(const std::string& hoursText, const std::string& minutesText) {
  const int hours = WholeNumber(hoursText);
  const int minutes = WholeNumber(minutesText);
  return int64_t{minutes} * 60000 + int64_t{hours} * 3600000;
}

// host_ receives the window as its view while the label pointers are still unset; the window first
// tells it to listen in FormShow, when they are filled in.
TForm1::TForm1(const THostOptions& options, const TAccountFile& accounts,
               std::function<void(THostServer&)> restart, TMemoryAnchors anchors)
    : host_(std::make_unique<THostServer>(options, accounts, *this)), restart_(std::move(restart)), anchors_(anchors) {
  setObjectName("Form1");
  setWindowTitle(kCaption);
  setFixedSize(544, 532);

  QLabel* title = AddLabel(this, "Label2", "Tolva Server demo - VRAQ", 8, 8, 528, 20);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setAlignment(Qt::AlignHCenter);

  QLabel* help = AddLabel(this, "Label1", kHelpText, 8, 32, 528, 200);
  help->setWordWrap(true);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  QGroupBox* onOff = AddGroup("GroupBox2", "Start/stop client access to server", 8, 240, 200, 56);
  AddButton(onOff, "Button1", "Listen", 8, 22, 88);
  AddButton(onOff, "Button2", "Dont listen", 104, 22, 88);

  QGroupBox* accesses = AddGroup("GroupBox3", "Accesses", 216, 240, 104, 56);
  lCounter_ = AddLabel(accesses, "lCounter", "0", 8, 24, 88, 20);
  QGroupBox* databases = AddGroup("GroupBox4", "Databases", 328, 240, 104, 56);
  lDatabases_ = AddLabel(databases, "lDatabases", "0", 8, 24, 88, 20);

  QGroupBox* stats = AddGroup("GroupBox1", "Statistics storage", 8, 304, 312, 56);
  AddButton(stats, "Button3", "Save stats", 8, 22, 96);
  AddButton(stats, "Button4", "Load stats", 108, 22, 96);
  AddButton(stats, "Button5", "Restart", 208, 22, 96);

  AddLabel(this, "Label11", "Last Restarted:", 328, 308, 96, 20);
  Label12_ = AddLabel(this, "Label12", "", 424, 308, 112, 20);
  AddLabel(this, "Label13", "Restart Every:  ", 8, 368, 96, 22);
  ComboBox1_ = new QComboBox(this);
  ComboBox1_->setObjectName("ComboBox1");
  ComboBox1_->setEditable(true);
  ComboBox1_->addItems({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "24"});
  // Both boxes are editable, so a start value missing from the list, such as 7 minutes, still
  // shows. No signal is connected yet; FormShow reads the texts first.
  ComboBox1_->setCurrentText(QString::fromStdString(options.restartHours));
  ComboBox1_->setGeometry(104, 368, 56, 22);
  AddLabel(this, "Label14", "Hours", 164, 368, 40, 22);
  ComboBox2_ = new QComboBox(this);
  ComboBox2_->setObjectName("ComboBox2");
  ComboBox2_->setEditable(true);
  ComboBox2_->addItems({"0", "1", "5", "10", "15", "30"});
  ComboBox2_->setCurrentText(QString::fromStdString(options.restartMinutes));
  ComboBox2_->setGeometry(208, 368, 56, 22);
  AddLabel(this, "Label15", "Minutes", 268, 368, 52, 22);

  QGroupBox* last = AddGroup("GroupBox5", "Databases", 328, 336, 208, 56);
  Label3_ = AddLabel(last, "Label3", "0", 8, 24, 192, 20);

  QGroupBox* identity = AddGroup("GroupBox6", "Databases", 8, 400, 200, 124);
  const char* const captions[] = {"UserName:", "Password:", "Token:", "ClientLocation:", "ID:", "StateID:", "ServiceName:"};
  // Names run from Label4 to Label10 and rows from y 18 to 108, 15 apart, so the last one ends at
  // 123 in a box 124 high.
  for (int i = 0; i < 7; ++i) {
    AddLabel(identity, ("Label" + std::to_string(4 + i)).c_str(), captions[i], 8, 18 + i * 15, 184, 15);
  }

  CheckBox1_ = new QCheckBox("Memory Timer", this);
  CheckBox1_->setObjectName("CheckBox1");
  CheckBox1_->setGeometry(216, 400, 104, 22);
  AddButton(this, "Button6", "Check Now", 216, 428, 104);
  Memo1_ = new QPlainTextEdit(this);
  Memo1_->setObjectName("Memo1");
  Memo1_->setPlainText("Memo1");
  Memo1_->setGeometry(328, 400, 208, 124);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  // Setting the interval doesn't start Timer2; CheckBox1Click does, so the first timed report
  // comes 30 seconds after the box is ticked.
  Timer2->setInterval(30000);

  // findChild also searches inside the group boxes. It goes by object name, so a name changed in
  // AddButton must change here too, or the lookup gives null and the button does nothing.
  connect(findChild<QPushButton*>("Button1"), &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(findChild<QPushButton*>("Button2"), &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(findChild<QPushButton*>("Button3"), &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(findChild<QPushButton*>("Button5"), &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(findChild<QPushButton*>("Button4"), &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(findChild<QPushButton*>("Button6"), &QPushButton::clicked, this, [this] { MemoryReportNow(); });
  connect(ComboBox1_, &QComboBox::currentTextChanged, this, [this] { ComboBoxChange(); });
  connect(ComboBox2_, &QComboBox::currentTextChanged, this, [this] { ComboBoxChange(); });
  connect(CheckBox1_, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(Timer1, &QTimer::timeout, this, [this] { restart_(*host_); });
  connect(Timer2, &QTimer::timeout, this, [this] { MemoryReportNow(); });
}

// The reset runs while the window is still whole, so a connection thread that reports during the
// stop still reaches valid overrides. Updates still queued then are dropped by Qt along with the
// window.
TForm1::~TForm1() { host_.reset(); }

QLabel* TForm1::AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(x, y, w, h);
  return label;
}

QPushButton* TForm1::AddButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(x, y, w, 25);
  return button;
}

QGroupBox* TForm1::AddGroup(const char* name, const QString& title, int x, int y, int w, int h) {
  auto* group = new QGroupBox(title, this);
  group->setObjectName(name);
  group->setGeometry(x, y, w, h);
  return group;
}

std::string TForm1::NowText() const {
  const TDateTime now = Now();
  return DateToStr(now) + " - " + TimeToStr(now);
}

// The text is converted on the caller's thread and the lambda carries its own copy, so nothing
// refers to the caller's string once this returns. Qt allows widgets to be changed only on their
// own thread.
void TForm1::ShowCounter(const std::string& text) {
  QMetaObject::invokeMethod(
      this, [this, t = QString::fromStdString(text)] { lCounter_->setText(t); }, Qt::QueuedConnection);
}

void TForm1::ShowLastClient(const std::string& text) {
  QMetaObject::invokeMethod(
      this, [this, t = QString::fromStdString(text)] { Label3_->setText(t); }, Qt::QueuedConnection);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window also gets show events when it is restored from being minimised; the flag keeps
  // FormShow to the first.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Without this the timer could still set off a restart after the window is closed but before it
  // is destroyed.
  Timer1->stop();
  QWidget::closeEvent(event);
}

void TForm1::FormShow() {
  ComboBoxChange();
  PreviousProcessId = CurrentProcessId();
  Label12_->setText(QString::fromStdString(NowText()));
  host_->Listen();
}

void TForm1::Button1Click() { host_->Listen(); }

void TForm1::Button2Click() { host_->DontListen(); }

void TForm1::Button3Click() {
  Label12_->setText(QString::fromStdString(NowText()));
  restart_(*host_);
}

// No statistics component is attached to the server, so there is nothing to load.
void TForm1::Button4Click() {}

// Runs on each keystroke as well as each choice: typing 12 hours with 0 minutes sets 3600000 ms
// for the 1 and then 43200000.
void TForm1::ComboBoxChange() {
  // Stopped first so that the old interval can't fire while the message box below runs its own
  // event loop, and so that every early return leaves no restart pending.
  Timer1->stop();
  int64_t interval;
  try {
    interval = RestartInterval(ComboBox1_->currentText().toStdString(), ComboBox2_->currentText().toStdString());
  } catch (const Exception& e) {
    if (isVisible()) QMessageBox::critical(this, kCaption, QString::fromStdString(e.Message()));
    return;
  }
  // An interval of 0 leaves the restart without effect; one beyond the timer's range as well.
  if (interval <= 0 || interval > INT32_MAX) return;
  Timer1->setInterval(static_cast<int>(interval));
  Timer1->start();
}

void TForm1::CheckBox1Click() {
  if (CheckBox1_->isChecked()) {
    Timer2->start();
  } else {
    Timer2->stop();
    Memo1_->clear();
  }
}

void TForm1::MemoryReportNow() {
  Memo1_->clear();
  const TDateTime now = Now();
  try {
    // The whole report is built before the loop adds a line, so if it raises, the memo shows the
    // message alone.
    for (const std::string& line : MemoryReport(DateToStr(now) + "-" + TimeToStr(now), anchors_)) {
      Memo1_->appendPlainText(QString::fromStdString(line));
    }
  } catch (const Exception& e) {
    Memo1_->appendPlainText(QString::fromStdString(e.Message()));
  }
}

}  // namespace halvo
