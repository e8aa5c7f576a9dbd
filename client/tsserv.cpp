#include "client/tsserv.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "client/RecordListColumns.h"
#include "client/dbedit.h"
#include "client/dl.h"
#include "client/dy.h"
#include "client/hf.h"
#include "client/jw.h"
#include "client/pdfgl.h"
#include "client/sz.h"
#include "client/tj.h"
#include "client/xmsr.h"
#include "client/xpgl.h"
#include "common/Error.h"
#include "common/Formats.h"
#include "common/InstanceLock.h"
#include "common/Messages.h"
#include "common/PlacementIni.h"
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/SettingsPlace.h"
#include "common/UseIni.h"
#include "records/StartupQueries.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

using common::MessageIcon;

const QString Ttsserform::kExitQuestion = QStringLiteral("决定退出系统吗？");

namespace {
// The address and port tried stand on the line after the first, so that the
// user sees what to put right.
QString connectFailedText(const QString& host, const QString& port) {
    return QStringLiteral("连接服务器失败！\r服务器：%1  端口：%2\r\r请重新设置后运行！！")
        .arg(host, port);
}
const QString kUpgradeQuestion = QStringLiteral("\r发现新版本。\r\r是否退出本系统进行升级！");
constexpr int kFadeMs = 500;

// The captions of the query switch: what pressing it does next.
const QString kQueryCaption = QStringLiteral("查    询");
const QString kEditCaption = QStringLiteral("编    辑");

// The colours that stand for the system's scroll-bar, window and info-tip
// colours; submitted rows stay distinct from the others. The window colour
// is the style's own cell colour, so a dark style keeps its rows dark.
const QColor kSubmittedColor(0xc8, 0xc8, 0xc8);
const QColor kInfoTipColor(0xff, 0xff, 0xe1);
const QColor kLime(0x00, 0xff, 0x00);
const QColor kAqua(0x00, 0xff, 0xff);
constexpr int kPanelMargin = 4;  // between a status bar panel's edge and its text

// One command of the command bar. Print, export, statistics, settings and
// the query switch open windows of their own; they get their handler when
// those windows exist.
struct ButtonDef {
    const char* name;
    const char16_t* caption;
    const char16_t* hint;
    void (Ttsserform::*handler)();
    bool needsItem;    // without pathology items only the settings stay available
    bool editingOnly;  // off while the list shows the query's hits or a range
    // Alt and a letter: a letter alone, or with Shift, is typed into the
    // cell, and F8, F12 and the keys the cell editors use are taken.
    const char* key;
};
constexpr ButtonDef kButtons[] = {
    {"BitBtn1", u"添  加", u"添加新患者", &Ttsserform::BitBtn1Click, true, true, "Alt+A"},
    {"btn1", u"再添加", u"患者再次手术添加", &Ttsserform::btn1Click, true, true, "Alt+R"},
    {"btn8", u"保  存", u"保存录入", &Ttsserform::btn8Click, true, true, "Alt+S"},
    {"btn7", u"删  除", u"删除所选条目", &Ttsserform::btn7Click, true, true, "Alt+D"},
    {"btn6", u"提  交", u"提交", &Ttsserform::btn6Click, true, true, "Alt+U"},
    {"btn5", u"打  印", u"打印当前页面", &Ttsserform::btn5Click, true, true, "Alt+P"},
    {"btn4", u"统   计", u"统计项目", &Ttsserform::btn4Click, true, false, "Alt+T"},
    {"btn3", u"导  出", u"导出当前表格", &Ttsserform::btn3Click, true, true, "Alt+E"},
    {"BitBtn2", u"查    询", u"", &Ttsserform::BitBtn2Click, true, false, "Alt+Q"},
    {"btn2", u"设  置", u"系统设置", &Ttsserform::btn2Click, false, false, "Alt+O"}};
}  // namespace

Ttsserform::Ttsserform(db::DatabaseNames names, QWidget* parent)
    : QMainWindow(parent),
      m_context(std::make_unique<ClientContext>(std::move(names))),
      m_records(m_context->records()) {
    setObjectName(QStringLiteral("tsserform"));
    // The application's title until the show step names the item.
    setWindowTitle(QStringLiteral("Osvika"));
    buildWindow();
}

Ttsserform::Ttsserform(BuildAfterLogin, db::DatabaseNames names)
    : QMainWindow(nullptr),
      m_context(std::make_unique<ClientContext>(std::move(names))),
      m_records(m_context->records()) {
    setObjectName(QStringLiteral("tsserform"));
    setWindowTitle(QStringLiteral("Osvika"));
}

namespace {
std::unique_ptr<ClientContext> contextAfter(EarlyStart* early) {
    std::unique_ptr<db::MainData> data = early ? early->takeData() : nullptr;
    return data ? std::make_unique<ClientContext>(std::move(data))
                : std::make_unique<ClientContext>();
}
}  // namespace

Ttsserform::Ttsserform(BuildAfterLogin, std::unique_ptr<EarlyStart> early)
    : QMainWindow(nullptr),
      m_context(contextAfter(early.get())),
      m_records(m_context->records()),
      m_early(std::move(early)) {
    setObjectName(QStringLiteral("tsserform"));
    setWindowTitle(QStringLiteral("Osvika"));
    // Begun for another folder than the program's, or not run: the start
    // connects as without it.
    if (m_early && (!m_early->ran() || m_early->programDir() != common::programDir()))
        m_early.reset();
}

void Ttsserform::ensureBuilt() {
    if (!m_grid) buildWindow();
}

Ttsserform::~Ttsserform() {
    // The window goes: the list tells it nothing more, and is not read
    // again for nobody.
    m_records.setObserver({});
    m_queryLease.abandon();
    // The widgets read the context's data sets while they go (a window still
    // shown is hidden on the way out), so they go before the context does.
    hide();
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    m_grid = nullptr;
}

QString Ttsserform::upgradeProgramPath() {
    return common::programDir() + u'/' + common::programFileName(QStringLiteral("update"));
}

QString Ttsserform::settingsPath() {
    return common::UseIni::defaultPath();
}

void Ttsserform::buildWindow() {
    resize(1024, 700);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildGrid();
    layout->addWidget(m_grid->container(), 1);
    buildCommandBar();
    auto* bar = new QWidget(central);
    bar->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    for (QPushButton* b : m_buttons) row->addWidget(b, 1);
    layout->addWidget(bar);
    setCentralWidget(central);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    const int widths[3] = {120, 800, 137};
    const Qt::Alignment aligns[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(status);
        m_panels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        m_panels[i]->setAlignment(aligns[i] | Qt::AlignVCenter);
        // At most the panel's width; on a small or scaled screen as narrow as
        // its text allows, so the window still fits the screen.
        m_panels[i]->setMaximumWidth(widths[i]);
        // The text keeps a few pixels off the panel's edges, the window's
        // right edge included.
        m_panels[i]->setContentsMargins(kPanelMargin, 0, kPanelMargin, 0);
        // The user's panel keeps to the right edge of a wide window.
        if (i == 2)
            status->addPermanentWidget(m_panels[i]);
        else
            status->addWidget(m_panels[i], i == 1 ? 1 : 0);
    }
    // How many records the journal holds that the server has not taken: a
    // panel of its own left of the user's, shown only while it has a text.
    m_unsaved = new QLabel(status);
    m_unsaved->setObjectName(QStringLiteral("StatusBar1Unsaved"));
    m_unsaved->setContentsMargins(kPanelMargin, 0, kPanelMargin, 0);
    m_unsaved->setFrameShape(QFrame::StyledPanel);
    m_unsaved->hide();
    status->addWidget(m_unsaved);
    setStatusBar(status);
}

void Ttsserform::buildCommandBar() {
    QWidget* previous = m_grid;
    for (const ButtonDef& d : kButtons) {
        auto* b = new QPushButton(QString::fromUtf16(d.caption), this);
        b->setObjectName(QLatin1String(d.name));
        const QKeySequence key(QLatin1String(d.key));
        const QString keyText = key.toString(QKeySequence::NativeText);
        b->setToolTip(*d.hint ? QStringLiteral("%1 (%2)").arg(QString::fromUtf16(d.hint), keyText)
                              : keyText);
        // A shortcut of the window, not the button's own: the query switch
        // changes its caption, and a button's caption sets its shortcut anew.
        // The key works where a click would: the button enabled and shown,
        // the main window itself active. Not behind a modal window, nor
        // while the patient picker (a tool window, whose activation Qt
        // shares with this one) runs its own loop over the list.
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, b, [this, b] {
            if (b->isEnabled() && b->isVisible() && QApplication::activeWindow() == this)
                b->click();
        });
        b->setMinimumHeight(30);
        // The style's wider minimum for push buttons would keep the window
        // wider than a small or scaled screen; the caption must still fit.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
        m_buttons.push_back(b);
        setTabOrder(previous, b);
        previous = b;
        if (!d.handler) continue;
        widgets::connectGuarded(b, &QPushButton::clicked, this,
                                [this, handler = d.handler](bool) { (this->*handler)(); });
    }
}

QPushButton* Ttsserform::button(const QString& objectName) const {
    for (QPushButton* b : m_buttons) {
        if (b->objectName() == objectName) return b;
    }
    return nullptr;
}

void Ttsserform::buildGrid() {
    m_grid = new widgets::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    auto cols = recordListColumns([this] { DBGridEh1Columns2EditButtons0Click(); },
                                  [this] { DBGridEh1Columns10EditButtons0Click(); });
    cols[Report].onButton = [this] { DBGridEh1Columns11EditButtons0Click(); };
    cols[Picture].onButton = [this] { DBGridEh1Columns12EditButtons0Click(); };
    m_grid->setDataSet(&m_records.dataSet());
    m_grid->setColumns(std::move(cols));
    m_grid->setFrozenColumns(2);
    m_grid->setFooterRows(1);
    m_grid->setFooterColor(kAqua);
    m_grid->setOddRowColor(kInfoTipColor);
    const auto lime = [this](const QString& mark) {
        return [this, mark](int row, int column) -> std::optional<QColor> {
            if (m_grid->dataModel()->displayText(row, column) == mark) return kLime;
            return std::nullopt;
        };
    };
    m_grid->setColumnColorRule(Report, lime(QStringLiteral("报告")));
    m_grid->setColumnColorRule(Picture, lime(QStringLiteral("图")));

    m_popup = new QMenu(m_grid);
    m_popup->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* n51 = m_popup->addAction(QStringLiteral("显示5年"));
    n51->setObjectName(QStringLiteral("N51"));
    QAction* n1 = m_popup->addAction(QStringLiteral("显示全部"));
    n1->setObjectName(QStringLiteral("N1"));
    widgets::connectGuarded(n51, &QAction::triggered, this, [this](bool) { N51Click(); });
    widgets::connectGuarded(n1, &QAction::triggered, this, [this](bool) { N1Click(); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_popup->popup(m_grid->viewport()->mapToGlobal(p)); });
    widgets::connectGuarded(m_grid, &widgets::DataGrid::keyReleased, this,
                            [this](int key, Qt::KeyboardModifiers) { DBGridEh1KeyUp(key); });

    m_records.setObserver([this] { updateCommands(); });
}

void Ttsserform::setVisible(bool visible) {
    if (visible) ensureBuilt();
    if (visible && !m_shown && m_outcome == StartupOutcome::Ready) {
        m_shown = true;
        {
            const widgets::BusyCursor busy;
            widgets::guarded([this] { FormShow(); });
        }
        if (m_mayClose) return;  // the show step closed the window
        placeWindow();
    }
    QMainWindow::setVisible(visible);
}

void Ttsserform::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!e->spontaneous()) QTimer::singleShot(0, this, [this] { keepFrameOnScreen(); });
}

void Ttsserform::placeWindow() {
    const common::PlacementIni::WindowPlacement placement =
        common::PlacementIni().windowPlacement();
    const QRect saved = placement.geometry;
    const QScreen* screen = saved.isValid() ? QGuiApplication::screenAt(saved.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect wanted = saved;
    if (!wanted.isValid() || !screen->geometry().intersects(saved)) {
        wanted = QRect(QPoint(), area.size() * 0.9);
        wanted.moveCenter(area.center());
    }
    setGeometry(widgets::fitIntoArea(wanted, area));
    if (placement.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// A window manager's frame is known only once the window is on the screen;
// the frame, title bar included, must stay inside the work area too.
void Ttsserform::keepFrameOnScreen() {
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (area.contains(frame)) return;
    const QRect fitted = widgets::fitIntoArea(frame, area);
    resize(size() - (frame.size() - fitted.size()));
    move(fitted.topLeft());
}

void Ttsserform::saveWindowPlacement() {
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    common::PlacementIni().setWindowPlacement({g, isMaximized()});
}

db::Query Ttsserform::defaultView(const QDateTime& now) const {
    return m_records.defaultView(now);
}

db::Query Ttsserform::fiveYearView(const QDateTime& now) const {
    return m_records.fiveYearView(now);
}

db::Query Ttsserform::allView() const {
    return m_records.allView();
}

void Ttsserform::FormShow() {
    const db::AppState& s = state();
    if (!m_records.openDepartment()) {
        common::showMessage(QStringLiteral("科室不存在！\r\r请重新设置后运行！！"),
                            QStringLiteral("严重错误"), MessageIcon::Error);
        m_mayClose = true;
        close();
        return;
    }
    if (!m_records.openItems()) {
        common::showMessage(QStringLiteral("尚未设置病理管理项目！\r\r请设置后运行！！"),
                            QStringLiteral("错误"), MessageIcon::Error);
    }
    common::UseIni ini;
    m_records.chooseItem(ini);

    openList(m_records.defaultView(m_context->now()), false);
    m_records.openDictionaries();

    setWindowTitle(s.itemName + QStringLiteral("Osvika"));
    m_panels[0]->setText(m_context->now().date().toString(QStringLiteral("yyyy年MM月dd日")));
    m_panels[1]->setText(s.unitName + QString(8, u' ') + s.deptName);
    m_panels[2]->setText(QStringLiteral("当前用户: ") + s.userName);

    using records::pickEntries;
    m_grid->setPickList(PathologyDiagnosis,
                        pickEntries(autolisttext(QStringLiteral("blzd"), QStringLiteral("xml"))));
    const QStringList staff =
        pickEntries(autolisttext(QStringLiteral("yhm"), QStringLiteral("xm")));
    m_grid->setPickList(Physician, staff);
    m_grid->setPickList(Guide, staff);
    m_grid->setPickList(Operator, staff);
    m_grid->setPickList(ClinicalDiagnosis,
                        pickEntries(autolisttext(QStringLiteral("lczd"), QStringLiteral("xml"))));
    m_grid->setPickList(Complication,
                        pickEntries(autolisttext(QStringLiteral("shcz"), QStringLiteral("xml"))));

    DBGridEh1GetCellParams(true);
    db::DataSet& list = m_records.dataSet();
    if (!list.isEmpty()) list.last();
    m_records.rememberCurrentView();
    if (m_journalled) openJournal();
    updateCommands();
}

void Ttsserform::openJournal() {
    try {
        auto journal =
            std::make_unique<records::Journal>(records::Journal::pathFor(m_records.journalScope()));
        const QString aside = journal->movedAside();
        m_records.setJournal(std::move(journal));
        if (!aside.isEmpty())
            common::showMessage(QStringLiteral("未保存内容的日志文件已损坏，已移到\r%1\r保留，"
                                               "新的日志已经建立。")
                                    .arg(QDir::toNativeSeparators(aside)),
                                QStringLiteral("提  示"), MessageIcon::Warning);
    } catch (const records::JournalError& e) {
        // Told once; the list works on without it.
        m_records.setJournal(nullptr);
        common::showMessage(e.message(), QStringLiteral("提  示"), MessageIcon::Warning);
        return;
    }
    // Before the list is used: what an earlier run left is offered once.
    if (m_records.unsavedCount() == 0) return;
    ThfForm restore(m_records, this);
    restore.exec();
}

void Ttsserform::updateUnsaved() {
    if (!m_unsaved) return;
    if (m_records.journalFailed()) {
        m_unsaved->setText(QStringLiteral("未保存的内容无法记录在本机"));
        m_unsaved->show();
        return;
    }
    const int count = m_records.unsavedCount();
    m_unsaved->setText(count ? QStringLiteral("%1 条记录未保存").arg(count) : QString());
    m_unsaved->setVisible(count > 0);
}

QString Ttsserform::autolisttext(const QString& tablel, const QString& zdm) {
    return m_records.pickListText(tablel, zdm);
}

bool Ttsserform::openList(const db::Query& query, bool remember) {
    // A reopen never drops what was typed: an open cell editor's text is
    // posted with the pending edit first; when that fails the list stays.
    if (!m_grid->commitEditor()) return false;
    // Every reopen reads the whole list, which may take a while.
    const widgets::BusyCursor busy;
    m_records.open(query, remember);
    return true;
}

void Ttsserform::N51Click() {
    writeUnlessSubmitted([this] { openList(m_records.fiveYearView(m_context->now()), true); });
}

void Ttsserform::N1Click() {
    writeUnlessSubmitted([this] { openList(m_records.allView(), true); });
}

void Ttsserform::BitBtn1Click() {
    // Appending posts a pending edit of the current record first, with what
    // an open cell editor holds (the command buttons take no focus from it).
    if (!m_grid->commitEditor()) return;
    if (writeUnlessSubmitted([this] { m_records.add(); })) startNewRecord();
}

// A new record starts with its 住院号: the keys typed next go there,
// whichever column the previous record was left in.
void Ttsserform::startNewRecord() {
    const QModelIndex cell = m_grid->model()->index(m_records.dataSet().recNo(), InpatientNo);
    if (cell.isValid()) m_grid->setCurrentIndex(cell);
    m_grid->setFocus();
}

void Ttsserform::btn1Click() {
    if (!m_grid->commitEditor()) return;
    const records::RecordList::RepeatSource source = m_records.repeatSource();
    if (!common::ask(QStringLiteral("患者%1再次取组织行病理检查，决定增加一条记录吗")
                         .arg(source.patientName()),
                     QStringLiteral("提  示")))
        return;
    if (writeUnlessSubmitted([&] { m_records.reAdd(source); })) startNewRecord();
}

void Ttsserform::btn8Click() {
    if (!m_grid->commitEditor()) return;
    writeUnlessSubmitted([this] { m_records.save(); });
}

void Ttsserform::btn6Click() {
    if (!m_grid->commitEditor()) return;
    writeUnlessSubmitted([this] { m_records.submit(); });
}

void Ttsserform::btn7Click() {
    if (!m_records.hasCurrent()) return;
    if (m_records.isSubmitted()) {
        common::showMessage(QStringLiteral("已经提交，不能删除！"), QStringLiteral("请检查"),
                            MessageIcon::Information);
        return;
    }
    if (!common::ask(QStringLiteral("决定删除  \"%1\" 的记录吗？").arg(m_records.patientName()),
                     QStringLiteral("我的决定")))
        return;
    writeUnlessSubmitted([this] { m_records.remove(); }, QStringLiteral("已经提交，不能删除！"));
}

void Ttsserform::DBGridEh1Columns2EditButtons0Click() {
    // In query mode no record is written, whatever it is.
    if (!m_records.hasCurrent() || !m_records.writable()) return;
    state().pickerMode = db::AppState::PickerMode::Patient;
    const QModelIndex cell = m_grid->model()->index(m_records.dataSet().recNo(), Patient);
    const QRect r = m_grid->visualRect(cell);
    const QRect host(m_grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    TxmsrForm picker(*m_context, this);
    picker.Execute(host, m_records.patientName(), QStringLiteral("byxm"));
}

void Ttsserform::DBGridEh1Columns10EditButtons0Click() {
    TdbeditForm editor(*m_context, !m_records.writable(), this);
    editor.exec();
}

void Ttsserform::btn4Click() {
    TtjForm form(*m_context, this);
    form.exec();
}

void Ttsserform::btn5Click() {
    runRangeDialog(Tdyform::Purpose::Print);
}

void Ttsserform::btn3Click() {
    runRangeDialog(Tdyform::Purpose::Export);
}

void Ttsserform::runRangeDialog(Tdyform::Purpose purpose) {
    if (!m_grid->commitEditor()) return;
    // A print takes the rows without the submitted colouring; an export
    // takes no colours at all.
    if (purpose == Tdyform::Purpose::Print) DBGridEh1GetCellParams(false);
    m_grid->setColumnVisible(Picture, false);
    m_grid->setColumnVisible(Report, false);
    // However the dialog ends, its columns and colours come back, after the
    // dialog's lease has given the list back.
    const auto restore = qScopeGuard([this] {
        DBGridEh1GetCellParams(true);
        m_grid->setColumnVisible(Report, true);
        m_grid->setColumnVisible(Picture, true);
        // Back on the user's record, and the keys go to it again.
        m_grid->setFocus();
    });
    Tdyform dialog(*m_context, *m_grid, purpose, this);
    dialog.exec();
}

void Ttsserform::BitBtn2Click() {
    if (m_records.mode() == records::ListMode::Editing) {
        if (!m_grid->commitEditor()) return;
        // Read-only before the hits arrive: they may be any department's.
        m_queryLease = m_records.beginQuery();
        {
            TjwForm query(*m_context, m_queryLease, this);
            query.exec();
        }
        DBGridEh1GetCellParams(true);
    } else if (m_records.mode() == records::ListMode::Querying) {
        // Query mode stays when the list cannot be read back.
        m_queryLease.end();
        DBGridEh1GetCellParams(true);
        m_grid->setFocus();
    }
}

void Ttsserform::DBGridEh1Columns11EditButtons0Click() {
    if (!m_grid->commitEditor() || !m_records.hasCurrent()) return;
    // In query mode the list is read-only whatever the record, as for the remark.
    TpdfglForm reports(*m_context, !m_records.writable(), this);
    reports.exec();
}

void Ttsserform::DBGridEh1Columns12EditButtons0Click() {
    if (!m_grid->commitEditor() || !m_records.hasCurrent()) return;
    // In query mode the list is read-only whatever the record, as for the remark.
    TxpglForm pictures(*m_context, !m_records.writable(), this);
    pictures.exec();
}

void Ttsserform::updateCommands() {
    if (!m_grid || m_buttons.empty()) return;  // the list can move before the window is built
    const records::ListMode mode = m_records.mode();
    const bool items = m_records.hasItems();
    // A print or export range is the list's only while its modal window
    // runs, which keeps every input from this one: the commands keep their
    // look behind it (the preview, the save dialog) rather than seem
    // disabled. The patient query's hits stay in the list after its window.
    for (const ButtonDef& d : kButtons) {
        const bool on =
            (!d.needsItem || items) && (!d.editingOnly || mode != records::ListMode::Querying);
        button(QLatin1String(d.name))->setEnabled(on);
    }
    button(QStringLiteral("BitBtn2"))
        ->setText(mode == records::ListMode::Querying ? kEditCaption : kQueryCaption);
    DBEdit1Change();
    updateUnsaved();
}

void Ttsserform::btn2Click() {
    if (!m_grid->commitEditor()) return;
    {
        TszForm settings(*m_context, this);
        settings.exec();
    }
    // Another item has a journal of its own.
    if (m_journalled &&
        (!m_records.journal() ||
         m_records.journal()->path() != records::Journal::pathFor(m_records.journalScope())))
        openJournal();
    // An item added and chosen there makes its commands usable now, not only
    // after the next start.
    updateCommands();
    setWindowTitle(state().itemName + QStringLiteral("Osvika"));
    using records::pickEntries;
    m_grid->setPickList(PathologyDiagnosis,
                        pickEntries(autolisttext(QStringLiteral("blzd"), QStringLiteral("xml"))));
    m_grid->setPickList(ClinicalDiagnosis,
                        pickEntries(autolisttext(QStringLiteral("lczd"), QStringLiteral("xml"))));
    m_grid->setPickList(Complication,
                        pickEntries(autolisttext(QStringLiteral("shcz"), QStringLiteral("xml"))));
}

void Ttsserform::DBGridEh1KeyUp(int key) {
    if (key == Qt::Key_F8 && state().isAdministrator()) {
        if (!common::ask(QStringLiteral("决定取消提交吗？"), QStringLiteral("提  示"))) return;
        writeUnlessSubmitted([this] { m_records.withdrawSubmission(); });
        return;
    }
    // The administrator's look at every record; the remembered view stays.
    if (key == Qt::Key_F12 && state().isAdministrator())
        writeUnlessSubmitted([this] { openList(m_records.allView(), false); });
}

void Ttsserform::DBEdit1Change() {
    m_grid->setReadOnly(!m_records.writable());
}

void Ttsserform::DBGridEh1GetCellParams(bool bound) {
    if (!bound) {
        m_grid->setRowColorRule({});
        return;
    }
    m_grid->setRowColorRule([this](int row, int) -> std::optional<QColor> {
        const db::DataSet& list = m_records.dataSet();
        const int f = m_grid->dataModel()->fieldIndexOf(QStringLiteral("sftj"));
        if (f < 0) return std::nullopt;
        return list.value(row, f).toBool() ? kSubmittedColor
                                           : m_grid->palette().color(QPalette::Base);
    });
}

StartupOutcome Ttsserform::FormCreate() {
    common::applyProcessFormats();
    // Whoever else may change these files would choose the server, the
    // credentials and the upgrade.
    if (!common::settingsFoldersAreSafe()) {
        m_outcome = StartupOutcome::Failed;
        return m_outcome;
    }
    const common::UseIni ini;
    const QString host = ini.serverAddress(QStringLiteral("localhost"));
    const QString port = ini.serverPort();
    try {
        if (m_early) {
            // Connected and read while Qt started: the same steps, their
            // failure the same.
            const std::unique_ptr<EarlyStart> early = std::move(m_early);
            early->rethrowFailure();
            m_outcome = askUpgradeThenLogin(early->announcedVersion(), early->staffOpen());
        } else {
            m_outcome = connectAndLogin(host, port);
        }
    } catch (const common::SettingsError& e) {
        // A refused setting is named, so that it can be put right.
        common::showMessage(e.message(), QStringLiteral("严重错误"), MessageIcon::Error);
        m_outcome = StartupOutcome::Failed;
    } catch (...) {
        // Which step failed is of no use to the user: the address or the
        // server needs fixing either way.
        common::showMessage(connectFailedText(host, port), QStringLiteral("严重错误"),
                            MessageIcon::Error);
        m_outcome = StartupOutcome::Failed;
    }
    if (m_outcome == StartupOutcome::Ready) ensureBuilt();
    return m_outcome;
}

StartupOutcome Ttsserform::connectAndLogin(const QString& host, const QString& portText) {
    const std::optional<quint16> port = db::parsePort(portText);
    if (!port) throw common::Error(QStringLiteral("port is not a number"));
    db::MainData& data = m_context->data();
    // Further servers (a cluster's other nodes) are tried when one fails.
    data.connectAll(host, *port, common::settingsReadPath(QLatin1String(common::kDbOptionFileName)),
                    db::serverAddresses(common::UseIni().furtherServers()));
    state().unitName = records::readUnitName(data);
    return askUpgradeThenLogin(records::readAnnouncedVersion(data), false);
}

StartupOutcome Ttsserform::askUpgradeThenLogin(qint64 announcedVersion, bool staffOpen) {
    db::MainData& data = m_context->data();
    // The package manager upgrades a package install; no offer at each start.
    if (announcedVersion > kClientVersion && !common::isPackageInstall() &&
        common::ask(kUpgradeQuestion, QStringLiteral("请选择"))) {
        // A missing upgrade program is not reported; the client ends all the same.
        m_context->startProgram(upgradeProgramPath(), common::upgradeArguments());
        return StartupOutcome::UpgradeStarted;
    }
    if (!staffOpen) records::openActiveStaff(data);
    return ShowLoginDialog(data, this) ? StartupOutcome::Ready : StartupOutcome::LoginRefused;
}

void Ttsserform::closeEvent(QCloseEvent* e) {
    if (m_mayClose || m_outcome != StartupOutcome::Ready) {
        e->accept();
        return;
    }
    e->ignore();
    if (m_fading) return;
    widgets::guarded([this] {
        if (!FormCloseQuery()) return;
        saveWindowPlacement();
        fadeOut();
    });
}

bool Ttsserform::eventFilter(QObject* watched, QEvent* e) {
    if (!m_fading) return QMainWindow::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
            return true;
        default:
            return QMainWindow::eventFilter(watched, e);
    }
}

bool Ttsserform::FormCloseQuery() {
    // 否 leaves an open cell editor as it was; 是 takes what it holds.
    if (!common::ask(kExitQuestion, QStringLiteral("提  示"))) return false;
    // What the user typed into a row is kept: a value the row refuses or a
    // post that fails shows its error and the window stays open.
    if (!m_grid->commitEditor()) return false;
    try {
        postPendingEdits();
    } catch (const common::Error&) {
        // A post the server did not take is kept in the journal; without
        // one the error is shown and the window stays.
        if (m_records.unsavedCount() == 0) throw;
    }
    const int unsaved = m_records.unsavedCount();
    if (unsaved == 0) return true;
    return common::ask(QStringLiteral("有 %1 条记录尚未保存到服务器，已记录在本机，"
                                      "下次启动时可以恢复。\r\r仍然退出吗？")
                           .arg(unsaved),
                       QStringLiteral("提  示"));
}

void Ttsserform::postPendingEdits() {
    for (db::DataSet* ds : data().allDataSets()) {
        if (ds->isEditing()) ds->post();
    }
}

void Ttsserform::fadeOut() {
    m_fading = true;
    // The program is ending: no window takes input any more.
    QCoreApplication::instance()->installEventFilter(this);
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(kFadeMs);
    anim->setStartValue(1.0);
    anim->setEndValue(0.0);
    // Platforms without window opacity (a virtual screen) still wait the same time.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        connect(anim, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    }
    connect(anim, &QVariantAnimation::finished, this, [this] {
        hide();
        // An error of the closing must be answerable.
        QCoreApplication::instance()->removeEventFilter(this);
        widgets::guarded([this] { FormClose(); });
        m_mayClose = true;
        close();
        emit closed();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void Ttsserform::FormClose() {
    m_records.dataSet().close();
}

bool takeInstanceLock(common::InstanceLock& lock) {
    if (lock.tryLock()) return true;
    if (lock.state() == common::InstanceLock::State::Failed) {
        common::showMessage(QStringLiteral("不能建立单实例锁！\r\r") + lock.errorString(),
                            QStringLiteral("严重错误"), MessageIcon::Error);
        return false;
    }
    common::showMessage(QStringLiteral("“Osvika”已运行。\r\r不能重复启动！"),
                        QStringLiteral("系统信息"), MessageIcon::Warning);
    return false;
}

}  // namespace osvika::client
