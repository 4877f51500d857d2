/*
 * Drives the server's main window without a display and checks its controls, timers and link to
 * the host. Each test gets a new TForm1 on loopback ports chosen by the system, while one
 * QApplication serves the whole suite. Controls are found by object name and operated as a user
 * would, and the restart action is replaced by a counter. Updates from other threads are queued
 * for the window's thread, so tests must process events before they look for them.
 */
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "tools/client/tolva_client.h"

namespace halvo {
namespace {

// QApplication keeps references to argc and argv, so they live at namespace scope and outlast it.
// The array ends with a null pointer as in main.
int argc = 1;
char programName[] = "host_tests";
char* argv[] = {programName, nullptr};

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to be set before the QApplication is constructed, because that is when Qt picks its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    options_.bind = "127.0.0.1";
    options_.ports = {uint16_t{0}, uint16_t{0}, std::nullopt, uint16_t{0}};
    // A restart here only adds one to restarts_, so the test process goes on running. The same
    // address serves as all three memory anchors, since the tests here check the report's shape
    // and not its figures.
    form_ = std::make_unique<TForm1>(options_, accounts_, [this](THostServer&) { ++restarts_; },
                                     TMemoryAnchors{&restarts_, &restarts_, &restarts_});
  }

  // Looks the control up by object name and type. If it is not found, the name is recorded as a
  // failure before the caller uses the null pointer.
  template <typename T>
  T* Child(const char* name) {
    T* child = form_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void Click(const char* button) { Child<QPushButton>(button)->click(); }
  QString Memo() { return Child<QPlainTextEdit>("Memo1")->toPlainText(); }

  static QApplication* app_;
  THostOptions options_;
  TAccountFile accounts_{(std::filesystem::temp_directory_path() / "halvo_window_test_no_accounts").string()};
  int restarts_ = 0;
  std::unique_ptr<TForm1> form_;
};

QApplication* Window::app_ = nullptr;

TEST_F(Window, ControlsCarryTheirCaptions) {
  EXPECT_EQ(form_->windowTitle(), "HalvoDB Server 1.02_4_2");
  EXPECT_EQ(form_->size(), QSize(544, 532));
  const std::pair<const char*, const char*> labels[] = {
      {"Label2", "Tolva Server demo - VRAQ"}, {"lCounter", "0"},        {"lDatabases", "0"},
      {"Label3", "0"},                        {"Label11", "Last Restarted:"}, {"Label13", "Restart Every:  "},
      {"Label14", "Hours"},                   {"Label15", "Minutes"},    {"Label4", "UserName:"},
      {"Label5", "Password:"},                {"Label6", "Token:"},      {"Label7", "ClientLocation:"},
      {"Label8", "ID:"},                      {"Label9", "StateID:"},    {"Label10", "ServiceName:"},
  };
  for (const auto& [name, text] : labels) EXPECT_EQ(Child<QLabel>(name)->text(), text) << name;
  EXPECT_TRUE(Child<QLabel>("Label2")->font().bold());
  EXPECT_TRUE(Child<QLabel>("Label1")->text().startsWith(
      "This server demo includes an inventory service and a query service.\r\nPush the Listen button"));
  EXPECT_TRUE(Child<QLabel>("Label1")->text().endsWith("Default settings is only local host can access server (127.0.0.1)."));

  const std::pair<const char*, const char*> buttons[] = {{"Button1", "Listen"},     {"Button2", "Dont listen"},
                                                         {"Button3", "Save stats"}, {"Button4", "Load stats"},
                                                         {"Button5", "Restart"},    {"Button6", "Check Now"}};
  for (const auto& [name, text] : buttons) EXPECT_EQ(Child<QPushButton>(name)->text(), text) << name;

  const std::pair<const char*, const char*> groups[] = {
      {"GroupBox1", "Statistics storage"}, {"GroupBox2", "Start/stop client access to server"},
      {"GroupBox3", "Accesses"},           {"GroupBox4", "Databases"},
      {"GroupBox5", "Databases"},          {"GroupBox6", "Databases"}};
  for (const auto& [name, title] : groups) EXPECT_EQ(Child<QGroupBox>(name)->title(), title) << name;

  EXPECT_EQ(Child<QCheckBox>("CheckBox1")->text(), "Memory Timer");
  EXPECT_FALSE(Child<QCheckBox>("CheckBox1")->isChecked());
  EXPECT_EQ(Memo(), "Memo1");

  auto* hours = Child<QComboBox>("ComboBox1");
  auto* minutes = Child<QComboBox>("ComboBox2");
  QStringList hourItems;
  for (int i = 0; i < hours->count(); ++i) hourItems << hours->itemText(i);
  QStringList minuteItems;
  for (int i = 0; i < minutes->count(); ++i) minuteItems << minutes->itemText(i);
  // The hours jump from 12 to 24. Both boxes are editable, so the lists do not limit what can be
  // entered.
  EXPECT_EQ(hourItems, QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "24"}));
  EXPECT_EQ(minuteItems, QStringList({"0", "1", "5", "10", "15", "30"}));
  EXPECT_EQ(hours->currentText(), "4");
  EXPECT_EQ(minutes->currentText(), "0");
  EXPECT_TRUE(hours->isEditable());
  EXPECT_TRUE(minutes->isEditable());

  // Building the form starts neither timer; Timer1 waits until the window is shown and Timer2
  // until the check box is ticked.
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_FALSE(form_->Timer2->isActive());
  EXPECT_EQ(form_->Timer2->interval(), 30000);
}

TEST_F(Window, ShowingStartsTheRestartTimerAndTheServer) {
  form_->show();
  EXPECT_TRUE(form_->Timer1->isActive());
  // The boxes' initial 4 hours and 0 minutes: 4 * 3600000 ms.
  EXPECT_EQ(form_->Timer1->interval(), 14400000);
  EXPECT_EQ(form_->PreviousProcessId, CurrentProcessId());
  EXPECT_FALSE(Child<QLabel>("Label12")->text().isEmpty());
  EXPECT_TRUE(form_->Host().Listening());
  Click("Button2");
  EXPECT_FALSE(form_->Host().Listening());
  Click("Button1");
  EXPECT_TRUE(form_->Host().Listening());
  form_->close();
  EXPECT_FALSE(form_->Timer1->isActive());
}

TEST(RestartInterval, IsMinutesAndHoursInMilliseconds) {
  // 24 hours and 30 minutes are 1470 minutes, times 60000 ms. Empty text and fractions throw
  // instead of counting as 0.
  EXPECT_EQ(RestartInterval("24", "30"), 88200000);
  EXPECT_EQ(RestartInterval("4", "0"), 14400000);
  EXPECT_EQ(RestartInterval("0", "1"), 60000);
  EXPECT_EQ(RestartInterval("0", "0"), 0);
  EXPECT_THROW(RestartInterval("four", "0"), Exception);
  EXPECT_THROW(RestartInterval("4", ""), Exception);
  EXPECT_THROW(RestartInterval("4.5", "0"), Exception);
}

TEST_F(Window, TheBoxesSetTheRestartInterval) {
  // A change in either box is applied at once, even though the window has not been shown.
  Child<QComboBox>("ComboBox1")->setCurrentText("24");
  Child<QComboBox>("ComboBox2")->setCurrentText("30");
  EXPECT_EQ(form_->Timer1->interval(), 88200000);
  EXPECT_TRUE(form_->Timer1->isActive());
  // Text that is no whole number leaves the timer stopped.
  Child<QComboBox>("ComboBox1")->setCurrentText("soon");
  EXPECT_FALSE(form_->Timer1->isActive());
  // So does an interval of 0.
  Child<QComboBox>("ComboBox1")->setCurrentText("0");
  // The minutes box still holds 30 after the hours are set to 0, so the interval becomes 0 only
  // with this second change.
  Child<QComboBox>("ComboBox2")->setCurrentText("0");
  EXPECT_FALSE(form_->Timer1->isActive());
}

TEST_F(Window, SaveStatsAndRestartBothRestartAndLoadStatsDoesNothing) {
  Click("Button4");
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(Memo(), "Memo1");
  // Save stats runs the same restart callback as Restart and also fills in the time label, whereas
  // Load stats above left both the counter and the memo alone.
  Click("Button3");
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(Child<QLabel>("Label12")->text().isEmpty());
  Click("Button5");
  EXPECT_EQ(restarts_, 2);
  // The restart timer runs the same restart.
  QMetaObject::invokeMethod(form_->Timer1, "timeout", Qt::DirectConnection);
  EXPECT_EQ(restarts_, 3);
}

TEST_F(Window, UncheckingMemoryTimerClearsTheMemoEvenWithoutAReport) {
  Child<QCheckBox>("CheckBox1")->click();
  EXPECT_TRUE(form_->Timer2->isActive());
  // Ticking the box only starts Timer2. Its first report is due after 30 seconds, so the memo
  // still holds its initial text.
  EXPECT_EQ(Memo(), "Memo1");
  Child<QCheckBox>("CheckBox1")->click();
  EXPECT_FALSE(form_->Timer2->isActive());
  EXPECT_EQ(Memo(), "");
}

TEST_F(Window, CheckNowFillsTheMemoWithTheReport) {
  Click("Button6");
  const QStringList lines = Memo().split('\n');
  // One memo line for each line of MemoryReport, whose own test lists the same 18.
  ASSERT_EQ(lines.size(), 18) << Memo().toStdString();
  EXPECT_TRUE(lines.front().startsWith("Time: "));
  EXPECT_TRUE(lines.back().startsWith("WorkingSetSize: "));
}

TEST_F(Window, LabelUpdatesFromOtherThreadsArriveOnTheWindowsThread) {
  std::thread other([this] {
    form_->ShowCounter("1");
    form_->ShowLastClient("db1 - now");
  });
  // After the join both updates are certain to have been posted, so the unchanged label shows that
  // they are queued and not merely late.
  other.join();
  // Posted, not yet carried out: the window's thread has not run its queue.
  EXPECT_EQ(Child<QLabel>("lCounter")->text(), "0");
  QCoreApplication::processEvents();
  EXPECT_EQ(Child<QLabel>("lCounter")->text(), "1");
  EXPECT_EQ(Child<QLabel>("Label3")->text(), "db1 - now");
}

TEST_F(Window, CounterShowsOneAfterTheFirstRequest) {
  form_->show();
  // Showing the form has started the server, so the port the system chose can be read here.
  TTolvaClient client("127.0.0.1", form_->Host().Transport(0)->ListeningPorts().at(0), 20000);
  TTolvaCall call;
  call.ServiceName = "TOLVA_INVENTORY";
  call.Function = "LIST";
  // The call's Data becomes the start of the last-client label, as in "db7 - ".
  call.Data = Variant("db7");
  // This call blocks the window's thread until the answer arrives. The server must therefore post
  // its label updates without waiting for them, or the two would wait for each other.
  EXPECT_EQ(client.Call(call).StatusCode, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(Child<QLabel>("lCounter")->text(), "1");
  EXPECT_TRUE(Child<QLabel>("Label3")->text().startsWith("db7 - ")) << Child<QLabel>("Label3")->text().toStdString();
}

}  // namespace
}  // namespace halvo
