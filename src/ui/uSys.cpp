/*
 * Lets the user enter a server address and an authorisation code and tries to connect, leaving the
 * outcome in bConnect. Each new showing works out the layout from the primary screen and fills the
 * edits from AppRunClass; resizes and the keyboard's lift then only shift that layout. An attempt
 * starts from the confirm button or, after RetryWhileUntouched, from a timer that repeats until a
 * tap, a key or a changed entry stops it. Both paths hold FRequesting during the server call and
 * finish in a scope guard that shows the result and closes the dialog on success.
 */
#include "ui/uSys.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>

#include <cmath>
#include <string>

#include "platform/datetime.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/input_gate.h"
#include "platform/widgets/keyboard_lift.h"
#include "platform/widgets/scale.h"
#include "platform/widgets/worker_call_wait.h"
#include "server/uVar.h"
#include "ui/uSkin.h"

namespace {

constexpr double kTitleHeight = 60;
constexpr int kRetryInterval = 10000;
// What the server answers a token it no longer takes with.
constexpr std::string_view kTokenExpired = "4003";
// These sizes are in design units: SysLayout computes with them as they are, and they become
// pixels only through scaled.
constexpr double kEditWidth = 400;
constexpr double kEditHeight = 60;
constexpr double kLabelWidth = 153;
constexpr double kLabelHeight = 57;
constexpr double kButtonWidth = 150;
constexpr double kButtonHeight = 60;
constexpr double kStateWidth = 393;
constexpr double kStateHeight = 33;

plat::widgets::SkinEdit* MakeEdit(QWidget* parent, const char* name, const QString& sPlaceholder) {
    auto* e = new plat::widgets::SkinEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setFont(plat::widgets::appFont(25));
    e->setBorder(kEditBorder, scaled(0.5));
    e->setTextLeftMargin(scaled(10));
    e->setPlaceholder(sPlaceholder, kGreyText, scaled(25), scaled(3));
    e->resize(scaled(QRectF(0, 0, kEditWidth, kEditHeight)).size());
    return e;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& sCaption) {
    QLabel* l =
        NamedLabel(parent, name, sCaption, 25, Qt::AlignRight | Qt::AlignVCenter, kDarkText);
    l->resize(scaled(QRectF(0, 0, kLabelWidth, kLabelHeight)).size());
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& sCaption) {
    auto* b = new QPushButton(sCaption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(plat::widgets::appFont(25));
    b->setStyleSheet(QStringLiteral("QPushButton{background-color:%1;color:#ffffff;border:none;}")
                         .arg(kBlue.name()));
    b->resize(scaled(QRectF(0, 0, kButtonWidth, kButtonHeight)).size());
    // Return would press an auto-default button; these act on a tap alone.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Works in design units. The dialog is three quarters of the screen each way, centred and cut to
// whole units: 1280 by 800 gives 960 by 600 at (160, 100). The control rectangles are relative to
// pnl2, not to the dialog.
TSysLayout SysLayout(double screenWidth, double screenHeight) {
    TSysLayout l;
    const double width = std::trunc(screenWidth * 3 / 4);
    const double height = std::trunc(screenHeight * 3 / 4);
    const double top = std::trunc(screenHeight / 2 - height / 2);
    const double left = std::trunc(screenWidth / 2 - width / 2);
    l.dialog = QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                     static_cast<int>(height));

    const double pnl2Width = width;
    const double urlTop = 140;
    // Moves the edits a third of a label's width right of centre, to make room for the captions:
    // for a width of 960, 480 - 200 + 51 = 331, with the captions starting at 331 - 153 - 10 =
    // 168.
    const double urlLeft = pnl2Width / 2 - kEditWidth / 2 + kLabelWidth / 3;
    l.edt_url = QRectF(urlLeft, urlTop, kEditWidth, kEditHeight);
    l.lbl_url = QRectF(urlLeft - kLabelWidth - 10, urlTop, kLabelWidth, kLabelHeight);
    const double tokenTop = urlTop + 30 + kEditHeight;
    l.edt_token = QRectF(urlLeft, tokenTop, kEditWidth, kEditHeight);
    l.lbl_token = QRectF(urlLeft - kLabelWidth - 10, tokenTop, kLabelWidth, kLabelHeight);
    const double buttonTop = tokenTop + kEditHeight + 50;
    l.btn_OK = QRectF(urlLeft, buttonTop, kButtonWidth, kButtonHeight);
    // Lines the exit button's right edge up with that of the edits: 331 + 400 - 150 = 581. The
    // state line below spans from the confirm button's left edge to this right edge, 400 in all.
    const double exitLeft = urlLeft + kEditWidth - kButtonWidth;
    l.btn_exit = QRectF(exitLeft, buttonTop, kButtonWidth, kButtonHeight);
    l.pnl3 = QRectF(urlLeft, buttonTop + kButtonHeight + 50, exitLeft - urlLeft + kButtonWidth,
                    kStateHeight);
    return l;
}

TFmSys::TFmSys(QWidget* parent) : plat::widgets::ModalForm(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setShownOverFront(true);
    setWindowTitle(QStringLiteral("Form1"));
    resize(scaled(QRectF(0, 0, 900, 600)).size());

    pnl1 = NamedLabel(this, "pnl1", QStringLiteral("系统设置"), 25, Qt::AlignCenter, Qt::white);
    Fill(pnl1, kBlue);

    pnl2 = new QWidget(this);
    pnl2->setObjectName(QStringLiteral("pnl2"));
    Fill(pnl2, Qt::white);
    SetTextColour(pnl2, Qt::black);
    // The on-screen keyboard takes the lower half of the screen, the code edit with it.
    FLift = new plat::widgets::KeyboardLift(pnl2);
    connect(FLift, &plat::widgets::KeyboardLift::changed, this, &TFmSys::PlaceControls);

    edt_url = MakeEdit(pnl2, "edt_url", QStringLiteral("请输入服务器地址"));
    edt_token = MakeEdit(pnl2, "edt_token", QStringLiteral("请输入授权令牌"));
    // The on-screen keyboard opens on the layer these name: the address is a URL, the code is
    // mostly digits but may hold letters, and it is a credential the keyboard must not learn.
    edt_url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                 Qt::ImhNoPredictiveText);
    edt_token->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoAutoUppercase |
                                   Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    lbl_url = MakeLabel(pnl2, "lbl_url", QStringLiteral("服务器地址："));
    lbl_token = MakeLabel(pnl2, "lbl_token", QStringLiteral("授权令牌："));
    btn_OK = MakeButton(pnl2, "btn_OK", QStringLiteral("确 认"));
    btn_exit = MakeButton(pnl2, "btn_exit", QStringLiteral("退 出"));

    pnl3 = NamedLabel(pnl2, "pnl3", QStringLiteral("连接失败"), 18, Qt::AlignCenter, Qt::red);
    // A provisional size: PlaceControls gives the line its final geometry, and InitShow hides it
    // and clears its text before each new showing.
    pnl3->resize(scaled(QRectF(0, 0, kStateWidth, kStateHeight)).size());

    // Tab runs from the code to the address, then to exit and confirm, which differs from the
    // order on screen.
    setTabOrder(edt_token, edt_url);
    setTabOrder(edt_url, btn_exit);
    setTabOrder(btn_exit, btn_OK);

    connect(btn_OK, &QPushButton::clicked, this, &TFmSys::btn_OKClick);
    connect(btn_exit, &QPushButton::clicked, this, &TFmSys::btn_exitClick);
    connect(edt_url, &QLineEdit::textChanged, this, &TFmSys::edt_urlChangeTracking);
    connect(edt_token, &QLineEdit::textChanged, this, &TFmSys::edt_tokenChangeTracking);
    tmrRetry = MakeTimer(this, "tmrRetry", kRetryInterval);
    connect(tmrRetry, &QTimer::timeout, this, &TFmSys::tmrRetryTimer);
    plat::widgets::InputGate::watch(this);
}

TFmSys::~TFmSys() {
    // Does nothing if the filter was never installed or Touched has already removed it.
    qApp->removeEventFilter(this);
}

void TFmSys::InitShow() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The screen's pixels are turned into design units for SysLayout, and its answer is scaled
    // back below. FLayout has to be set before PlaceControls, which does nothing while the dialog
    // rectangle is empty.
    FLayout = SysLayout(unscaled(screen.width()), unscaled(screen.height()));
    const QRect dialog = scaled(QRectF(FLayout.dialog));
    // Over a window in front, in that window's coordinates.
    setGeometry(host() != nullptr ? dialog.translated(-host()->geometry().topLeft()) : dialog);
    PlaceControls();
    setState(false, QString());
}

void TFmSys::PlaceControls() {
    if (FLayout.dialog.isEmpty()) {
        return;
    }
    // Keeps the controls centred if the real size differs from the planned one, and raises them by
    // the keyboard's offset. A dialog planned 960 wide but 1000 wide in fact moves them 20 to the
    // right; an offset of 120 design units moves them up by 120.
    const QPointF shift(
        (unscaled(width()) - FLayout.dialog.width()) / 2.0,
        (unscaled(height()) - FLayout.dialog.height()) / 2.0 - unscaled(FLift->offset()));
    const auto place = [&](QWidget* w, const QRectF& r) {
        w->setGeometry(scaled(r.translated(shift)));
    };
    place(edt_url, FLayout.edt_url);
    place(lbl_url, FLayout.lbl_url);
    place(edt_token, FLayout.edt_token);
    place(lbl_token, FLayout.lbl_token);
    place(btn_OK, FLayout.btn_OK);
    place(btn_exit, FLayout.btn_exit);
    place(pnl3, FLayout.pnl3);
}

void TFmSys::setState(bool state, const QString& str) {
    pnl3->setVisible(state);
    pnl3->setText(str);
}

void TFmSys::showEvent(QShowEvent* event) {
    plat::widgets::ModalForm::showEvent(event);
    // Spontaneous show events come from the window system (a restore), not from a showing.
    if (!event->spontaneous() && !FRequesting) {
        FormShow();
    }
}

void TFmSys::resizeEvent(QResizeEvent* event) {
    plat::widgets::ModalForm::resizeEvent(event);
    // pnl1 is aligned to the top, pnl2 fills the rest.
    const int title = scaledPixels(kTitleHeight);
    pnl1->setGeometry(0, 0, width(), title);
    // The lower bound of zero keeps the height from going negative when the dialog is shorter than
    // its title band.
    pnl2->setGeometry(0, title, width(), std::max(0, height() - title));
    PlaceControls();
}

void TFmSys::FormShow() {
    InitShow();
    const TRunPara para = AppRunClass->RunPara();
    // Entries typed in an earlier showing are replaced by the stored ones. Setting changed text
    // also fires the change handlers, which hide the state line.
    edt_url->setText(FromUtf8(para.url));
    edt_token->setText(FromUtf8(para.sCode));
    // The first retry comes one full interval after the showing, since starting the timer makes no
    // attempt of its own.
    if (FRetrying) {
        tmrRetry->start();
    }
    plat::widgets::InputGate::settledOnceShown(this);
}

void TFmSys::btn_OKClick() {
    setState(false, QString());
    // Hidden for as long as the request runs; taps made meanwhile were aimed at the dialog.
    FRequesting = true;
    hideUncovering();
    bool codeMissing = false;
    // Runs on every way out, the early returns included. An empty address therefore ends in the
    // general failure message, while codeMissing preserves the more specific message set for an
    // empty code.
    const auto finally = qScopeGuard([this, &codeMissing] {
        // FRequesting is still set here, so showEvent skips FormShow; clearing it first would
        // overwrite what the user typed with the stored entries.
        show();
        FRequesting = false;
        if (bConnect) {
            setState(true, QStringLiteral("连接成功"));
            close();
        } else if (!codeMissing) {
            setState(true, QStringLiteral("连接失败"));
        }
        plat::widgets::InputGate::settled(this);
    });
    // Declared after the scope guard and so destroyed before it: the gate is no longer held by
    // this object when the guard shows the dialog and reports the result.
    const plat::widgets::InputGate::Shut shut;

    const QString address = edt_url->text();
    if (address.isEmpty()) {
        return;
    }
    const QString code = edt_token->text();
    if (code.isEmpty()) {
        setState(true, QStringLiteral("授权令牌不能为空"));
        codeMissing = true;
        return;
    }
    const TRunPara para = AppRunClass->RunPara();
    // Unchanged entries are tested with the token already held, and a new one is requested only if
    // the server reports that token expired. Changed entries go straight to a token request.
    if (code == FromUtf8(para.sCode) && address == FromUtf8(para.url)) {
        if (TestStored()) {
            bConnect = true;
        }
    } else if (AppRunClass->GetToken(code.toStdString(), address.toStdString())) {
        bConnect = true;
    }
}

// Only arms the retries; FormShow starts the timer, so this has to be called before the dialog is
// shown for them to run in that showing.
void TFmSys::RetryWhileUntouched() {
    FRetrying = true;
    // Every tap and key of the terminal's windows and of the on-screen keyboard passes here.
    qApp->installEventFilter(this);
}

bool TFmSys::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::KeyPress:
        case QEvent::InputMethod:
            // Input counts only while the dialog is visible, so taps made before it appears leave
            // the retries armed. The event is only observed here; whether it goes on is up to the
            // base class.
            if (FRetrying && isVisible()) {
                Touched();
            }
            break;
        default:
            break;
    }
    return plat::widgets::ModalForm::eventFilter(watched, event);
}

// Ends the retries for good unless RetryWhileUntouched is called again: with FRetrying cleared,
// neither FormShow nor a finished attempt restarts the timer.
void TFmSys::Touched() {
    FRetrying = false;
    tmrRetry->stop();
    qApp->removeEventFilter(this);
}

bool TFmSys::ShowsStoredEntries() const {
    const TRunPara para = AppRunClass->RunPara();
    return edt_url->text() == FromUtf8(para.url) && edt_token->text() == FromUtf8(para.sCode);
}

// A successful time request proves the stored connection works. Among failures, only the
// expired-token answer with a stored code leads to a second attempt, with a new token; any other
// failure, such as no answer, returns false at once.
bool TFmSys::TestStored() {
    plat::DateTime serverTime = 0;
    std::string refused;
    if (AppRunClass->GetTime(serverTime, &refused)) {
        return true;
    }
    const TRunPara para = AppRunClass->RunPara();
    return refused == kTokenExpired && !para.sCode.empty() &&
           AppRunClass->GetToken(para.sCode, para.url);
}

void TFmSys::tmrRetryTimer() {
    // Never inside another server call's wait, nor while a confirmation runs: the next tick
    // comes.
    if (!FRetrying || FRequesting || !isVisible() || plat::widgets::WorkerCallWait::waiting()) {
        return;
    }
    // Catches entries that differ from the stored ones without an input event having been seen.
    // TestStored uses the stored values, so going on would report a result for something other
    // than what is on display.
    if (!ShowsStoredEntries()) {
        Touched();
        return;
    }
    // Stopped during the request so that the next interval counts from its end, however long the
    // server takes.
    tmrRetry->stop();
    FRequesting = true;
    bool connected = false;
    const auto finally = qScopeGuard([this, &connected] {
        FRequesting = false;
        if (connected) {
            bConnect = true;
            setState(true, QStringLiteral("连接成功"));
            close();
        } else {
            setState(true, QStringLiteral("连接失败"));
            // Input noticed during the request may have cleared FRetrying through Touched;
            // restarting regardless would bring the ended retries back.
            if (FRetrying) {
                tmrRetry->start();
            }
        }
        plat::widgets::InputGate::settled(this);
    });
    // The dialog stays up; taps made meanwhile wait for the answer.
    const plat::widgets::InputGate::Shut shut;
    // Until this assignment connected stays false, so an exception leaving TestStored would make
    // the guard report a failure and keep the dialog open.
    connected = TestStored();
}

void TFmSys::btn_exitClick() {
    // Cleared before closing, so leaving this way never counts as connected, whereas both success
    // paths set it to true before they close.
    bConnect = false;
    close();
}

// Any edit makes the last result outdated, so the state line goes; the code's handler does the
// same.
void TFmSys::edt_urlChangeTracking() {
    setState(false, QString());
}

void TFmSys::edt_tokenChangeTracking() {
    setState(false, QString());
}
