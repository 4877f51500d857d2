// The host's window: the server on and off, the request counter, the last client seen, the restart
// timer and the memory report. Every control carries its component name as its object name. The
// window owns the host server; label updates from connection threads are posted to the window's
// thread without waiting.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "host/host_server.h"
#include "host/memory_report.h"

namespace halvo {

// The restart interval in milliseconds from the two boxes' texts. Raises Exception when either is
// not a whole number.
int64_t RestartInterval(const std::string& hoursText, const std::string& minutesText);

class TForm1 : public QWidget, public THostView {
 public:
  static constexpr const char* kCaption = "HalvoDB Server 1.02_4_2";

  // restart carries out a restart (the program passes the host server's Restart with its own
  // arguments); anchors are the memory report's addresses. accounts must outlive the window.
  TForm1(const THostOptions& options, const TAccountFile& accounts, std::function<void(THostServer&)> restart,
         TMemoryAnchors anchors);
  // Stops the server (every connection thread joined) before the controls go.
  ~TForm1() override;

  THostServer& Host() { return *host_; }

  // THostView: posted to the window's thread, not waited for.
  void ShowCounter(const std::string& text) override;
  void ShowLastClient(const std::string& text) override;

  // The window's handlers, by control.
  void FormShow();
  void Button1Click();  // "Listen"
  void Button2Click();  // "Dont listen"
  void Button3Click();  // "Save stats" and "Restart"
  void Button4Click();  // "Load stats"
  void ComboBoxChange();
  void CheckBox1Click();
  void MemoryReportNow();  // Timer2 and "Check Now"

  QTimer* Timer1;
  QTimer* Timer2;
  int64_t PreviousProcessId = 0;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h);
  QPushButton* AddButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w);
  QGroupBox* AddGroup(const char* name, const QString& title, int x, int y, int w, int h);
  std::string NowText() const;

  std::unique_ptr<THostServer> host_;
  std::function<void(THostServer&)> restart_;
  TMemoryAnchors anchors_;
  bool shown_ = false;

  QLabel* lCounter_;
  QLabel* lDatabases_;
  QLabel* Label3_;
  QLabel* Label12_;
  QComboBox* ComboBox1_;
  QComboBox* ComboBox2_;
  QCheckBox* CheckBox1_;
  QPlainTextEdit* Memo1_;
};

}  // namespace halvo
