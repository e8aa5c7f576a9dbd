#include "client/tsserv.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "client/dbedit.h"
#include "client/dl.h"
#include "client/xmsr.h"
#include "common/Formats.h"
#include "common/IniFile.h"
#include "common/InstanceLock.h"
#include "common/Messages.h"
#include "common/Platform.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "widgets/DataGrid.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace osvika::client {

using common::MessageIcon;

const QString Ttsserform::kExitQuestion = QStringLiteral("决定退出系统吗？");
const QString Ttsserform::kPlacementSection = QStringLiteral("tsserform");

namespace {
const QString kConnectFailed = QStringLiteral("连接服务器失败！\r\r请重新设置后运行！！");
const QString kUpgradeQuestion = QStringLiteral("\r发现新版本。\r\r是否退出本系统进行升级！");
constexpr int kFadeMs = 500;

// The colours that stand for the system's scroll-bar, window and info-tip
// colours; submitted rows stay distinct from the others.
const QColor kSubmittedColor(0xc8, 0xc8, 0xc8);
const QColor kWindowColor(0xff, 0xff, 0xff);
const QColor kInfoTipColor(0xff, 0xff, 0xe1);
const QColor kLime(0x00, 0xff, 0x00);
const QColor kAqua(0x00, 0xff, 0xff);

const QString kListSql = QStringLiteral("select * from djmnl where ") +
                         db::sameText(QStringLiteral("ksmpy"), QStringLiteral("ksmpy")) +
                         QStringLiteral(" and ") +
                         db::sameText(QStringLiteral("ksmid"), QStringLiteral("ksmid"));
const QString kRefusalTitle = QStringLiteral("请检查");

struct ButtonDef {
    const char* name;
    const char16_t* caption;
    const char16_t* hint;
};
constexpr ButtonDef kButtons[] = {
    {"BitBtn1", u"添  加", u"添加新患者"}, {"btn1", u"再添加", u"患者再次手术添加"},
    {"btn8", u"保  存", u"保存录入"},      {"btn7", u"删  除", u"删除所选条目"},
    {"btn6", u"提  交", u"提交"},          {"btn5", u"打  印", u"打印当前页面"},
    {"btn4", u"统   计", u"统计项目"},     {"btn3", u"导  出", u"导出当前表格"},
    {"BitBtn2", u"查    询", u""},         {"btn2", u"设  置", u"系统设置"}};
// Without pathology items only the settings stay available.
constexpr const char* kNeedItem[] = {"BitBtn1", "btn3", "btn4", "btn5",   "btn6",
                                     "btn7",    "btn1", "btn8", "BitBtn2"};

// `column` equals the department code bound as :ksmpy, byte for byte.
QString sameDept(const QString& column) {
    return db::sameText(column, QStringLiteral("ksmpy"));
}

// Each line of a pick-list text is one entry; the carriage return after the
// last value ends it and adds none.
QStringList pickEntries(const QString& text) {
    if (text.isEmpty()) return {};
    QStringList items = text.split(u'\r');
    if (text.endsWith(u'\r')) items.removeLast();
    return items;
}
}  // namespace

Ttsserform::Ttsserform(db::DatabaseNames names, QWidget* parent)
    : QMainWindow(parent),
      m_data(std::make_unique<db::MainData>(std::move(names))),
      m_starter(common::startProgram) {
    setObjectName(QStringLiteral("tsserform"));
    // The application's title until the show step names the item.
    setWindowTitle(QStringLiteral("Osvika"));
    m_clock = [] { return QDateTime::currentDateTime(); };
    buildWindow();
}

Ttsserform::~Ttsserform() = default;

QString Ttsserform::upgradeProgramPath() {
    return common::programDir() + u'/' + common::programFileName(QStringLiteral("update"));
}

QString Ttsserform::settingsPath() {
    return common::programDir() + QStringLiteral("/use.ini");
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
        // The user's panel keeps to the right edge of a wide window.
        if (i == 2)
            status->addPermanentWidget(m_panels[i]);
        else
            status->addWidget(m_panels[i], i == 1 ? 1 : 0);
    }
    setStatusBar(status);
}

void Ttsserform::buildCommandBar() {
    QWidget* previous = m_grid;
    for (const ButtonDef& d : kButtons) {
        auto* b = new QPushButton(QString::fromUtf16(d.caption), this);
        b->setObjectName(QLatin1String(d.name));
        if (*d.hint) b->setToolTip(QString::fromUtf16(d.hint));
        b->setMinimumHeight(30);
        // The style's wider minimum for push buttons would keep the window
        // wider than a small or scaled screen; the caption must still fit.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
        m_buttons.push_back(b);
        setTabOrder(previous, b);
        previous = b;
    }
    // Print, export, statistics, settings and the query switch open windows
    // of their own; they are connected when those windows exist.
    const std::pair<const char*, void (Ttsserform::*)()> commands[] = {
        {"BitBtn1", &Ttsserform::BitBtn1Click},
        {"btn1", &Ttsserform::btn1Click},
        {"btn8", &Ttsserform::btn8Click},
        {"btn7", &Ttsserform::btn7Click},
        {"btn6", &Ttsserform::btn6Click}};
    for (const auto& [name, handler] : commands) {
        widgets::connectGuarded(button(QLatin1String(name)), &QPushButton::clicked, this,
                                [this, handler = handler](bool) { (this->*handler)(); });
    }
}

QPushButton* Ttsserform::button(const QString& objectName) const {
    for (QPushButton* b : m_buttons) {
        if (b->objectName() == objectName) return b;
    }
    return nullptr;
}

void Ttsserform::buildGrid() {
    using widgets::GridColumn;
    m_grid = new widgets::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    const auto col = [](const char* field, const char16_t* title, const char16_t* hint, int width,
                        bool fixed) {
        GridColumn c;
        c.field = QLatin1String(field);
        c.title = QString::fromUtf16(title);
        c.hint = QString::fromUtf16(hint);
        c.width = width;
        c.fixedWidth = fixed;
        c.titleButton = true;
        return c;
    };
    const Qt::Alignment centre = Qt::AlignCenter;
    std::vector<GridColumn> cols;
    cols.push_back(col("sssj", u"时  间", u"取样日期", 64, true));
    cols.back().displayFormat = QStringLiteral("yy-mm-dd ");
    cols.push_back(col("hzzyh", u"住院号", u"住院号", 100, true));
    cols.back().footer = GridColumn::Footer::Text;
    cols.back().footerText = QStringLiteral("合计：");
    cols.back().footerAlignment = Qt::AlignRight | Qt::AlignVCenter;
    cols.push_back(col("hzxm", u"患者名", u"患者姓名", 64, true));
    cols.back().footer = GridColumn::Footer::Count;
    cols.back().footerAlignment = centre;
    cols.back().button = GridColumn::Button::DropDown;
    cols.back().onButton = [this] { DBGridEh1Columns2EditButtons0Click(); };
    cols.push_back(col("xb", u"性别", u"性别", 40, true));
    cols.back().alignment = centre;
    cols.back().pickList = QStringList{QStringLiteral("男"), QStringLiteral("女")};
    cols.back().dropDownRows = 2;
    cols.push_back(col("hzln", u"年龄", u"患者年龄(整数岁)", 40, true));
    cols.back().alignment = centre;
    cols.push_back(col("zs_1", u"经管医生", u"经管医生", 64, true));
    cols.back().dropDownRows = 15;
    cols.push_back(col("blzd", u"病理诊断", u"病理诊断", 120, false));
    cols.back().dropDownRows = 15;
    cols.push_back(col("jbzd", u"临床诊断", u"临床诊断", 120, false));
    cols.back().dropDownRows = 8;
    cols.push_back(col("zdys", u"操作者", u"操作者", 64, true));
    cols.back().dropDownRows = 15;
    cols.push_back(col("czz", u"引导者", u"B超引导者", 64, true));
    cols.push_back(col("shcz", u"并发症", u"", 68, false));
    cols.back().titleButton = false;
    cols.push_back(col("sm", u"备注", u"说明", 100, false));
    cols.back().titleButton = false;
    cols.back().multiLine = true;
    cols.back().button = GridColumn::Button::Ellipsis;
    cols.back().onButton = [this] { DBGridEh1Columns10EditButtons0Click(); };
    cols.push_back(col("xs", u"报告", u"", 36, true));
    cols.back().alignment = centre;
    cols.back().button = GridColumn::Button::Ellipsis;
    cols.push_back(col("xs_1", u"图片", u"图片", 64, true));
    cols.back().alignment = centre;
    cols.back().button = GridColumn::Button::Ellipsis;

    m_grid->setDataSet(&m_data->ctsb());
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
    m_grid->setColumnColorRule(12, lime(QStringLiteral("报告")));
    m_grid->setColumnColorRule(13, lime(QStringLiteral("图")));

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

    db::DataSet& list = m_data->ctsb();
    widgets::connectGuarded(&list, &db::DataSet::afterScroll, this, [this] { DBEdit1Change(); });
    widgets::connectGuarded(&list, &db::DataSet::rowChanged, this,
                            [this](int) { DBEdit1Change(); });
}

void Ttsserform::setVisible(bool visible) {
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
    const common::IniFile ini(settingsPath());
    const auto number = [&ini](const char* key) {
        return ini.readString(kPlacementSection, QLatin1String(key)).toInt();
    };
    const QRect saved(number("left"), number("top"), number("width"), number("height"));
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
    if (number("maximized") == 1) setWindowState(windowState() | Qt::WindowMaximized);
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
    common::IniFile ini(settingsPath());
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    const std::pair<const char*, int> values[] = {{"left", g.x()},
                                                  {"top", g.y()},
                                                  {"width", g.width()},
                                                  {"height", g.height()},
                                                  {"maximized", isMaximized() ? 1 : 0}};
    for (const auto& [key, value] : values)
        ini.writeString(kPlacementSection, QLatin1String(key), QString::number(value));
}

db::Query Ttsserform::listSince(const QDate& from) const {
    db::Query q{kListSql + QStringLiteral(" and sssj >= :sssj"), {}};
    q.params.insert(QStringLiteral("ksmpy"), state().deptCode);
    q.params.insert(QStringLiteral("ksmid"), state().itemId);
    q.params.insert(QStringLiteral("sssj"), QDateTime(from, QTime(0, 0)));
    return q;
}

db::Query Ttsserform::defaultView(const QDateTime& now) const {
    return listSince(QDate(now.addDays(-360).date().year(), 1, 1));
}

db::Query Ttsserform::fiveYearView(const QDateTime& now) const {
    return listSince(QDate(now.addDays(-1825).date().year(), 1, 1));
}

db::Query Ttsserform::allView() const {
    db::Query q{kListSql, {}};
    q.params.insert(QStringLiteral("ksmpy"), state().deptCode);
    q.params.insert(QStringLiteral("ksmid"), state().itemId);
    return q;
}

void Ttsserform::FormShow() {
    db::AppState& s = state();
    db::DataSet& ksm = m_data->cksm();
    ksm.setSql(QStringLiteral("select * from ksm where ") + sameDept(QStringLiteral("ksmpy")));
    ksm.setParam(QStringLiteral("ksmpy"), s.deptCode);
    ksm.open();
    if (ksm.isEmpty()) {
        common::showMessage(QStringLiteral("科室不存在！\r\r请重新设置后运行！！"),
                            QStringLiteral("严重错误"), MessageIcon::Error);
        m_mayClose = true;
        close();
        return;
    }
    db::DataSet& items = m_data->cccnb();
    items.open();
    if (items.isEmpty()) {
        common::showMessage(QStringLiteral("尚未设置病理管理项目！\r\r请设置后运行！！"),
                            QStringLiteral("错误"), MessageIcon::Error);
        for (const char* name : kNeedItem) button(QLatin1String(name))->setEnabled(false);
    }
    chooseItem();

    openList(defaultView(m_clock()));

    const auto scoped = [&](db::DataSet& ds, const QString& table) {
        ds.setSql(QStringLiteral("select * from %1 where %2 and %3")
                      .arg(table, sameDept(QStringLiteral("ksmpy")),
                           db::sameText(QStringLiteral("ksmid"), QStringLiteral("ksmid"))));
        ds.setParam(QStringLiteral("ksmpy"), s.deptCode);
        ds.setParam(QStringLiteral("ksmid"), s.itemId);
        ds.open();
    };
    scoped(m_data->cblzd(), QStringLiteral("blzdm"));
    scoped(m_data->clczd(), QStringLiteral("lczdm"));
    db::DataSet& users = m_data->cyhm();
    users.setSql(QStringLiteral("select * from yhm where gzrynb = 'y' and ") +
                 sameDept(QStringLiteral("ksmpy_1")));
    users.setParam(QStringLiteral("ksmpy"), s.deptCode);
    users.open();
    scoped(m_data->cshcz(), QStringLiteral("shcz"));
    db::DataSet& beds = m_data->chlbg();
    beds.setSql(QStringLiteral("select * from cwbh where ") + sameDept(QStringLiteral("ksmpy")));
    beds.setParam(QStringLiteral("ksmpy"), s.deptCode);
    beds.open();

    setWindowTitle(s.itemName + QStringLiteral("Osvika"));
    m_panels[0]->setText(m_clock().date().toString(QStringLiteral("yyyy年MM月dd日")));
    m_panels[1]->setText(s.unitName + QString(8, u' ') + s.deptName);
    m_panels[2]->setText(QStringLiteral("当前用户: ") + s.userName);

    m_grid->setPickList(6,
                        pickEntries(autolisttext(QStringLiteral("blzd"), QStringLiteral("xml"))));
    const QStringList staff =
        pickEntries(autolisttext(QStringLiteral("yhm"), QStringLiteral("xm")));
    m_grid->setPickList(5, staff);
    m_grid->setPickList(9, staff);
    m_grid->setPickList(8, staff);
    m_grid->setPickList(7,
                        pickEntries(autolisttext(QStringLiteral("lczd"), QStringLiteral("xml"))));
    m_grid->setPickList(10,
                        pickEntries(autolisttext(QStringLiteral("shcz"), QStringLiteral("xml"))));

    DBGridEh1GetCellParams(true);
    db::DataSet& list = m_data->ctsb();
    if (!list.isEmpty()) list.last();
    s.listQuery = list.query();
    DBEdit1Change();
}

void Ttsserform::chooseItem() {
    db::AppState& s = state();
    db::DataSet& items = m_data->cccnb();
    common::IniFile ini(settingsPath());
    const QString section = QStringLiteral("ccnb");
    const QString rememberedDept =
        ini.readString(section, QStringLiteral("ccnbksm"), QStringLiteral("肾病内科"));
    const QString rememberedId =
        ini.readString(section, QStringLiteral("ccnbid"), QStringLiteral("100000"));
    s.itemId.clear();
    s.itemName.clear();
    if (!items.isEmpty()) {
        items.first();
        s.itemId = items.text(QStringLiteral("id"));
        s.itemName = items.text(QStringLiteral("xml"));
        if (s.deptCode == rememberedDept) {
            const int id = items.requireField(QStringLiteral("id"));
            const int xml = items.requireField(QStringLiteral("xml"));
            for (int r = 0; r < items.recordCount(); ++r) {
                if (items.value(r, id).toString() != rememberedId) continue;
                s.itemId = rememberedId;
                s.itemName = items.value(r, xml).toString();
                break;
            }
        }
    }
    ini.writeString(section, QStringLiteral("ccnbid"), s.itemId);
    ini.writeString(section, QStringLiteral("ccnbksm"), s.deptCode);
    ini.writeString(section, QStringLiteral("ccnbxm"), s.itemName);
}

QString Ttsserform::autolisttext(const QString& tablel, const QString& zdm) {
    db::DataSet* ds = m_data->dataSet(tablel);
    if (!ds) throw db::DbError(QStringLiteral("%1: 数据源不存在").arg(tablel));
    QString text;
    if (!ds->isActive() || ds->isEmpty()) return text;
    ds->first();
    const int column = ds->requireField(zdm);
    while (!ds->eof()) {
        text += ds->value(ds->recNo(), column).toString() + u'\r';
        ds->next();
    }
    return text;
}

bool Ttsserform::openList(const db::Query& query) {
    db::DataSet& list = m_data->ctsb();
    // A reopen never drops what was typed: an open cell editor's text and
    // the pending edit are posted first; when that fails the list stays.
    if (!m_grid->commitEditor()) return false;
    if (list.isEditing()) list.post();
    // Every reopen reads the whole list, which may take a while.
    const widgets::BusyCursor busy;
    list.close();
    list.setQuery(query);
    list.open();
    return true;
}

void Ttsserform::N51Click() {
    writeUnlessSubmitted([this] {
        if (openList(fiveYearView(m_clock()))) state().listQuery = m_data->ctsb().query();
    });
}

void Ttsserform::N1Click() {
    writeUnlessSubmitted([this] {
        if (openList(allView())) state().listQuery = m_data->ctsb().query();
    });
}

void Ttsserform::BitBtn1Click() {
    // Appending posts a pending edit of the current record first, with what
    // an open cell editor holds (the command buttons take no focus from it).
    if (!m_grid->commitEditor()) return;
    writeUnlessSubmitted([this] { addRecord(false, 0, {}); });
}

void Ttsserform::btn1Click() {
    if (!m_grid->commitEditor()) return;
    db::DataSet& list = m_data->ctsb();
    const bool any = !list.isEmpty();
    QVariantMap copied;
    for (const char* name : {"hzxm", "hzzyh", "hzln", "xb", "jbzd"})
        copied.insert(QLatin1String(name), any ? list.value(QLatin1String(name)) : QVariant());
    const QVariant id = any ? list.value(QStringLiteral("id")) : QVariant();
    if (!common::ask(QStringLiteral("患者%1再次取组织行病理检查，决定增加一条记录吗")
                         .arg(copied.value(QStringLiteral("hzxm")).toString()),
                     QStringLiteral("提  示")))
        return;
    writeUnlessSubmitted([&] { addRecord(true, id, copied); });
}

void Ttsserform::addRecord(bool repeat, const QVariant& previousId, const QVariantMap& copied) {
    db::DataSet& list = m_data->ctsb();
    {
        const db::InsertGuardLift lift(list);
        if (repeat)
            list.insert();
        else
            list.append();
        const QDateTime now = m_clock();
        list.setValue(QStringLiteral("sssj"), now);
        list.setValue(QStringLiteral("ssrq"), now);
        list.setValue(QStringLiteral("sftj"), false);
        list.setValue(QStringLiteral("sfsc"), false);
        list.setValue(QStringLiteral("sfdc"), repeat);
        list.setValue(QStringLiteral("id_pr"), previousId);
        for (auto it = copied.cbegin(); it != copied.cend(); ++it)
            list.setValue(it.key(), it.value());
        list.setValue(QStringLiteral("zdys"), state().userName);
        list.setValue(QStringLiteral("ksmpy"), state().deptCode);
        list.setValue(QStringLiteral("ksmid"), state().itemId);
        list.post();
    }
    m_grid->setFocus();
}

void Ttsserform::btn8Click() {
    if (!m_grid->commitEditor()) return;
    db::DataSet& list = m_data->ctsb();
    writeUnlessSubmitted([&] {
        list.edit();  // on an empty list the guard refuses the row this would start
        list.post();
    });
}

void Ttsserform::btn6Click() {
    if (!m_grid->commitEditor()) return;
    db::DataSet& list = m_data->ctsb();
    writeUnlessSubmitted([&] {
        list.edit();
        if (!list.isEditing()) return;
        list.setValue(QStringLiteral("sftj"), true);
        list.post();
    });
}

void Ttsserform::btn7Click() {
    db::DataSet& list = m_data->ctsb();
    if (!list.isActive() || list.isEmpty()) return;
    if (list.boolValue(QStringLiteral("sftj"))) {
        common::showMessage(QStringLiteral("已经提交，不能删除！"), QStringLiteral("请检查"),
                            MessageIcon::Information);
        return;
    }
    if (!common::ask(
            QStringLiteral("决定删除  \"%1\" 的记录吗？").arg(list.text(QStringLiteral("hzxm"))),
            QStringLiteral("我的决定")))
        return;
    writeUnlessSubmitted([this] { deleteRecord(); }, QStringLiteral("已经提交，不能删除！"));
}

// The record's pictures and reports go first, then the record, in one
// transaction: a record that cannot be deleted keeps its attachments.
void Ttsserform::deleteRecord() {
    db::DataSet& list = m_data->ctsb();
    db::DataSet& zp = m_data->zp();
    zp.close();
    bool removed = false;
    try {
        db::Transaction work(m_data->djml());
        db::Statement(zp.connection(), QStringLiteral("delete from grxp where id = :id"))
            .execute({{QStringLiteral("id"), list.value(QStringLiteral("id"))}});
        list.remove();
        removed = true;
        work.commit();
    } catch (...) {
        // The row has left the list but the server kept it: show the truth.
        if (removed) widgets::guarded([&list] { list.reopen(); });
        throw;
    }
}

void Ttsserform::DBGridEh1Columns2EditButtons0Click() {
    db::DataSet& list = m_data->ctsb();
    if (!list.isActive() || list.isEmpty() || list.boolValue(QStringLiteral("sftj"))) return;
    state().pickerMode = QStringLiteral("xm");
    const QModelIndex cell = m_grid->model()->index(list.recNo(), 2);
    const QRect r = m_grid->visualRect(cell);
    const QRect host(m_grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    TxmsrForm picker(*this);
    picker.Execute(host, list.text(QStringLiteral("hzxm")), QStringLiteral("byxm"));
}

void Ttsserform::DBGridEh1Columns10EditButtons0Click() {
    const db::DataSet& list = m_data->ctsb();
    state().recordLocked =
        list.isActive() && !list.isEmpty() && list.boolValue(QStringLiteral("sftj"));
    TdbeditForm editor(*this);
    editor.exec();
}

void Ttsserform::DBGridEh1KeyUp(int key) {
    if (key == Qt::Key_F8 && state().isAdministrator()) {
        if (!common::ask(QStringLiteral("决定取消提交吗？"), QStringLiteral("提  示"))) return;
        db::DataSet& list = m_data->ctsb();
        writeUnlessSubmitted([&] {
            list.edit();
            if (!list.isEditing()) return;
            list.setValue(QStringLiteral("sftj"), false);
            list.setValue(QStringLiteral("sfsc"), false);
            // Withdrawing is the one write meant for a submitted record.
            const db::SubmittedGuardLift lift(*m_data);
            list.post();
        });
        return;
    }
    // The administrator's look at every record; the remembered view stays.
    if (key == Qt::Key_F12 && state().isAdministrator())
        writeUnlessSubmitted([this] { openList(allView()); });
}

void Ttsserform::DBEdit1Change() {
    if (m_queryMode) {
        m_grid->setReadOnly(true);
        return;
    }
    const db::DataSet& list = m_data->ctsb();
    const bool submitted = list.isActive() && !list.isEmpty() && list.recNo() >= 0 &&
                           list.boolValue(QStringLiteral("sftj"));
    m_grid->setReadOnly(submitted);
}

void Ttsserform::setQueryMode(bool on) {
    m_queryMode = on;
    DBEdit1Change();
}

void Ttsserform::DBGridEh1GetCellParams(bool bound) {
    if (!bound) {
        m_grid->setRowColorRule({});
        return;
    }
    m_grid->setRowColorRule([this](int row, int) -> std::optional<QColor> {
        const db::DataSet& list = m_data->ctsb();
        const int f = m_grid->dataModel()->fieldIndexOf(QStringLiteral("sftj"));
        if (f < 0) return std::nullopt;
        return list.value(row, f).toBool() ? kSubmittedColor : kWindowColor;
    });
}

StartupOutcome Ttsserform::FormCreate() {
    common::applyProcessFormats();
    const common::IniFile ini(settingsPath());
    const QString host = ini.readString(QStringLiteral("servers"), QStringLiteral("ip"),
                                        QStringLiteral("localhost"));
    const QString port =
        ini.readString(QStringLiteral("servers"), QStringLiteral("port"), QStringLiteral("3306"));
    try {
        m_outcome = connectAndLogin(host, port);
    } catch (...) {
        // Which step failed is of no use to the user: the address or the
        // server needs fixing either way.
        common::showMessage(kConnectFailed, QStringLiteral("严重错误"), MessageIcon::Error);
        m_outcome = StartupOutcome::Failed;
    }
    return m_outcome;
}

StartupOutcome Ttsserform::connectAndLogin(const QString& host, const QString& portText) {
    const std::optional<quint16> port = db::parsePort(portText);
    if (!port) throw db::DbError(QStringLiteral("port is not a number"));
    m_data->connectAll(host, *port,
                       common::programDir() + u'/' + QLatin1String(common::kDbOptionFileName));

    db::DataSet& dw = m_data->dw();
    dw.open();
    dw.first();
    state().unitName = dw.isEmpty() ? QString() : dw.text(QStringLiteral("dw_1"));

    db::DataSet& sj = m_data->sj();
    sj.setSql(QStringLiteral("select bb_kvom from sj "));
    sj.open();
    sj.first();
    const int version = sj.isEmpty() ? 0 : sj.intValue(QStringLiteral("bb_kvom"));
    if (version > kClientVersion && common::ask(kUpgradeQuestion, QStringLiteral("请选择"))) {
        // A missing upgrade program is not reported; the client ends all the same.
        m_starter(upgradeProgramPath(), common::upgradeArguments());
        return StartupOutcome::UpgradeStarted;
    }

    db::DataSet& users = m_data->cyhm();
    users.setSql(QStringLiteral("select * from yhm where  (gzrynb='y')"));
    users.open();
    return ShowLoginDialog(*m_data, this) ? StartupOutcome::Ready : StartupOutcome::LoginRefused;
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
    if (!common::ask(kExitQuestion, QStringLiteral("提  示"))) return false;
    // What the user typed into a row is kept: a post that fails shows its
    // error through the guard and the window stays open.
    postPendingEdits();
    return true;
}

void Ttsserform::postPendingEdits() {
    for (db::DataSet* ds : m_data->allDataSets()) {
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
    m_data->ctsb().close();
}

bool writeUnlessSubmitted(const std::function<void()>& write, const QString& text) {
    try {
        write();
        return true;
    } catch (const db::RowRefused& e) {
        common::showMessage(text.isEmpty() ? e.message() : text, kRefusalTitle,
                            MessageIcon::Information);
        return false;
    }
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
