#include "client/sz.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/ClientContext.h"
#include "client/addxm.h"
#include "common/Messages.h"
#include "common/UseIni.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"
#include "widgets/Styles.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

using common::MessageIcon;

// Shown by removeRow when the data set is closed or has no rows; nothing has been changed by then.
const QString TszForm::kNothingChosen = QStringLiteral("没有选择\r\r不能删除!");
// Shown when removeItem returns false; removeRow then ends without moving the focus to the grid.
const QString TszForm::kItemInUse = QStringLiteral("该病理项目已有登记记录\r\r不能删除!");
// Asked by deleteTyped for Ctrl+Del. The delete buttons go straight to removeRow, which asks
// nothing itself.
const QString TszForm::kDeleteQuestion = QStringLiteral("删除记录吗?");

namespace {
const QString kSmallError = QStringLiteral("小错误");

// The grid's focus, in the cell editor where one is open (the dictionary
// grids keep theirs open), so that what is typed next goes into the cell.
void focusGrid(widgets::DataGrid* grid) {
    // The grid takes the focus first and keeps it when the current cell has no editor, since
    // indexWidget then gives null.
    grid->setFocus();
    if (QWidget* editor = grid->indexWidget(grid->currentIndex())) editor->setFocus();
}

// The parent owns the button. The name only becomes the object name; the caption is what the user
// sees.
QPushButton* makeButton(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in the item box
    // or in a cell could click one of them.
    b->setAutoDefault(false);
    b->setMinimumHeight(28);
    return b;
}
}  // namespace

TszForm::TszForm(ClientContext& context, QWidget* parent)
    : FormDialog(parent),
      m_context(context),
      m_settings(context.data(), context.records()),
      m_pages(new QTabWidget(this)),
      m_combo1(nullptr),
      m_popup(new QMenu(this)),
      m_n1(nullptr),
      m_status(nullptr),
      m_items(nullptr),
      m_blzd(nullptr),
      m_shcz(nullptr),
      m_lczd(nullptr) {
    setObjectName(QStringLiteral("szForm"));
    setWindowTitle(QStringLiteral("系统设置"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_popup->setObjectName(QStringLiteral("PopupMenu1"));
    m_n1 = m_popup->addMenu(QStringLiteral("换   肤"));
    m_n1->setObjectName(QStringLiteral("N1"));
    m_n1->menuAction()->setObjectName(QStringLiteral("N1"));

    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->addTab(buildChoicePage(), QStringLiteral("病理项目选择"));
    m_pages->addTab(buildItemPage(), QStringLiteral("病理项目设置"));
    m_pages->addTab(buildDictionaryPage(), QStringLiteral("下拉菜单设置"));
    // The page left may hide an open cell editor: what it holds is kept
    // before the new page shows (the item choice reads the item names).
    widgets::connectGuarded(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        if (!keepTyped()) return;
        if (page == 0) TabSheet3Show();
    });

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    m_status = new QLabel(status);
    m_status->setObjectName(QStringLiteral("StatusBar1Panel0"));
    m_status->setAlignment(Qt::AlignCenter);
    status->addWidget(m_status, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addWidget(m_pages, 1);
    layout->addWidget(status);
    setFixedSize(760, 460);
    qApp->installEventFilter(this);
}

TszForm::~TszForm() {
    // Taken off first, so that no event is routed to the window while its children are being
    // destroyed.
    qApp->removeEventFilter(this);
}

bool TszForm::eventFilter(QObject* watched, QEvent* e) {
    // The events of the whole user interface pass here, so anything but a key press leaves at
    // once.
    if (e->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, e);
    const auto* key = static_cast<QKeyEvent*>(e);
    auto* w = qobject_cast<QWidget*>(watched);
    // A key press reaches the native QWindow before the focused widget. The window is no QWidget,
    // so the cast gives null and the question is not asked twice. The modifiers must equal Ctrl
    // exactly: Ctrl+Shift+Del passes on.
    if (!w || key->key() != Qt::Key_Delete || key->modifiers() != Qt::ControlModifier)
        return QDialog::eventFilter(watched, e);
    for (widgets::DataGrid* grid : {m_items, m_blzd, m_shcz, m_lczd}) {
        // The focus may be in the grid itself or in a child such as its open editor; both count as
        // the grid.
        if (grid != w && !grid->isAncestorOf(w)) continue;
        widgets::guarded([&] { deleteTyped(grid); });
        // Consumed even if the user answers no. Otherwise a line editor would take Ctrl+Del as
        // deleting to the end of the word, or the key would travel on to the parent widgets.
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool TszForm::keepTyped() {
    for (widgets::DataGrid* grid : {m_items, m_blzd, m_shcz, m_lczd}) {
        if (!grid->commitEditor()) return false;
    }
    for (widgets::DataGrid* grid : {m_items, m_blzd, m_shcz, m_lczd}) {
        if (grid->dataSet()) records::Settings::saveCurrent(*grid->dataSet());
    }
    return true;
}

void TszForm::done(int result) {
    bool kept = false;
    widgets::guarded([&] { kept = keepTyped(); });
    if (kept) FormDialog::done(result);
}

void TszForm::connectButton(QPushButton* button, void (TszForm::*handler)()) {
    widgets::connectGuarded(button, &QPushButton::clicked, this, [this, handler](bool) {
        if (keepTyped()) (this->*handler)();
    });
}

void TszForm::deleteTyped(widgets::DataGrid* grid) {
    db::DataSet* ds = grid->dataSet();
    // With nothing to delete the key does nothing, whereas the delete buttons show kNothingChosen
    // in the same case.
    if (!ds || !ds->isActive() || ds->isEmpty()) return;
    if (!common::ask(kDeleteQuestion, QStringLiteral("提  示"))) return;
    removeRow(grid, *ds);
}

QWidget* TszForm::buildChoicePage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto* caption = new QLabel(QStringLiteral("病理项目(&X):"), page);
    m_combo1 = new QComboBox(page);
    m_combo1->setObjectName(QStringLiteral("ComboBox1"));
    m_combo1->setEditable(true);
    m_combo1->setInsertPolicy(QComboBox::NoInsert);
    m_combo1->lineEdit()->setText(QStringLiteral("请选择病理项目类别"));
    m_combo1->setMinimumWidth(320);
    caption->setBuddy(m_combo1);

    QPushButton* ok = makeButton("BitBtn4", QStringLiteral("确定"), page);
    QPushButton* cancel = makeButton("BitBtn5", QStringLiteral("取消"), page);
    QPushButton* skins = makeButton("RzMenuButton1", QStringLiteral("换  肤"), page);
    skins->setMenu(m_popup);
    ok->setContextMenuPolicy(Qt::CustomContextMenu);
    skins->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QPushButton* b : {ok, skins}) {
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, b](const QPoint& at) { m_popup->popup(b->mapToGlobal(at)); });
    }
    connectButton(ok, &TszForm::BitBtn4Click);
    connectButton(cancel, &TszForm::BitBtn5Click);
    widgets::connectGuarded(m_n1, &QMenu::triggered, this, [this](QAction* a) { styleClick(a); });

    auto* row = new QHBoxLayout;
    row->addWidget(caption);
    row->addWidget(m_combo1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {ok, cancel, skins}) {
        b->setMinimumWidth(110);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(30);
    layout->addLayout(buttons);
    layout->addStretch(2);
    return page;
}

QWidget* TszForm::buildItemPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("TabSheet1"));
    db::MainData& shared = m_context.data();
    m_items = new widgets::DataGrid(page);
    m_items->setObjectName(QStringLiteral("DBGridEh2"));
    m_items->setDataSet(&shared.cccnb());
    m_items->setColumns({{.field = QStringLiteral("xml"),
                          .title = QStringLiteral("病理项目名"),
                          .width = 300,
                          .fixedWidth = false}});
    QPushButton* add = makeButton("BitBtn1", QStringLiteral("添  加"), page);
    QPushButton* del = makeButton("BitBtn2", QStringLiteral("删  除"), page);
    QPushButton* save = makeButton("BitBtn3", QStringLiteral("保  存"), page);
    connectButton(add, &TszForm::BitBtn1Click);
    connectButton(del, &TszForm::BitBtn2Click);
    connectButton(save, &TszForm::BitBtn3Click);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {add, del, save}) buttons->addWidget(b, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_items->container(), 1);
    layout->addLayout(buttons);
    return page;
}

widgets::DataGrid* TszForm::dictionaryGrid(const char* name, db::DataSet& ds) {
    // The dialog is only a first parent: buildDictionaryPage moves the grid's container into its
    // group box.
    auto* grid = new widgets::DataGrid(this);
    grid->setObjectName(QLatin1String(name));
    grid->setDataSet(&ds);
    grid->setColumns({{.field = QStringLiteral("xml"), .width = 200, .fixedWidth = false}});
    // The group box around the grid already carries the heading.
    grid->setTitleVisible(false);
    grid->setRowIndicator(false);
    grid->setAlwaysShowEditor(true);
    grid->setTabKeyNavigation(true);
    return grid;
}

QWidget* TszForm::buildDictionaryPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("TabSheet2"));
    db::MainData& shared = m_context.data();
    m_blzd = dictionaryGrid("DBGridEh5", shared.cblzd());
    m_shcz = dictionaryGrid("DBGridEh1", shared.cshcz());
    m_lczd = dictionaryGrid("DBGridEh6", shared.clczd());
    struct Box {
        const char16_t* title;
        widgets::DataGrid* grid;
        std::vector<std::pair<const char*, const char16_t*>> buttons;
        std::vector<void (TszForm::*)()> handlers;
    };
    const Box boxes[] = {
        {u"病理诊断名",
         m_blzd,
         {{"BitBtn7", u"添加"}, {"BitBtn8", u"删除"}, {"BitBtn9", u"保存"}, {"BitBtn6", u"导入"}},
         {&TszForm::BitBtn7Click, &TszForm::BitBtn8Click, &TszForm::BitBtn9Click,
          &TszForm::BitBtn6Click}},
        {u"并发症",
         m_shcz,
         {{"BitBtn12", u"添加"}, {"BitBtn13", u"删除"}, {"BitBtn16", u"保存"}},
         {&TszForm::BitBtn12Click, &TszForm::BitBtn13Click, &TszForm::BitBtn16Click}},
        {u"临床诊断名",
         m_lczd,
         {{"BitBtn10", u"添加"},
          {"BitBtn14", u"删除"},
          {"BitBtn15", u"保存"},
          {"BitBtn11", u"导入"}},
         {&TszForm::BitBtn10Click, &TszForm::BitBtn14Click, &TszForm::BitBtn15Click,
          &TszForm::BitBtn11Click}},
    };
    auto* layout = new QHBoxLayout(page);
    for (const Box& box : boxes) {
        auto* group = new QGroupBox(QString::fromUtf16(box.title), page);
        auto* inner = new QVBoxLayout(group);
        box.grid->container()->setParent(group);
        inner->addWidget(box.grid->container(), 1);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        for (size_t i = 0; i < box.buttons.size(); ++i) {
            QPushButton* b =
                makeButton(box.buttons[i].first, QString::fromUtf16(box.buttons[i].second), group);
            b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
            row->addWidget(b, 1);
            connectButton(b, box.handlers[i]);
        }
        inner->addLayout(row);
        layout->addWidget(group, 1);
    }
    return page;
}

void TszForm::firstShown() {
    m_pages->setCurrentIndex(0);
    // The item's name is what the user types first.
    m_combo1->setFocus();
    FormShow();
    TabSheet3Show();
}

void TszForm::FormShow() {
    m_settings.openDepartment();
    m_status->setText(QStringLiteral("当前用户: ") + m_context.state().userName);
    // Written into the edit field and not selected in the list, which is still empty at the first
    // show.
    m_combo1->lineEdit()->setText(common::UseIni().rememberedItemName());
    buildStyleMenu();
}

void TszForm::buildStyleMenu() {
    // clear() also deletes the old entries, as the menu owns them, so no QAction pointer may be
    // kept across a rebuild.
    m_n1->clear();
    const QString current = widgets::currentStyle();
    for (const QString& name : widgets::styleNames()) {
        QAction* a = m_n1->addAction(name);
        a->setCheckable(true);
        a->setChecked(name == current);
    }
}

void TszForm::TabSheet3Show() {
    m_choices = m_settings.openItemChoices();
    // Read before clear(), which empties the edit field as well. A name half typed therefore
    // survives a visit to another tab.
    const QString text = m_combo1->currentText();
    m_combo1->clear();
    m_combo1->addItems(m_settings.itemNames());
    // Filling the list must not replace what the box shows.
    m_combo1->setCurrentIndex(-1);
    m_combo1->lineEdit()->setText(text);
}

void TszForm::BitBtn4Click() {
    // Choosing an item opens the dictionaries anew: what was typed is stored first.
    if (!keepTyped()) return;
    common::UseIni ini;
    m_settings.chooseItem(m_choices, m_combo1->currentText(), ini, m_context.now());
    accept();
}

void TszForm::BitBtn5Click() {
    reject();
}

void TszForm::styleClick(QAction* entry) {
    const QString name = entry->text();
    // There is no action group, and Qt has already toggled the clicked entry. Clicking the current
    // style would leave it unchecked; this loop checks it again and clears the others.
    for (QAction* a : m_n1->actions()) a->setChecked(a == entry);
    widgets::applyStyle(name);
    // Stored after the style is applied, so an exception from applyStyle leaves the stored choice
    // as it was.
    common::UseIni().setSkin(name);
}

void TszForm::addRow(widgets::DataGrid* grid, db::DataSet& ds) {
    if (!grid->commitEditor()) return;
    // Items and dictionary rows take different calls. The data set's address decides, so callers
    // must pass the context's own object.
    if (&ds == &m_context.data().cccnb())
        m_settings.addItem();
    else
        m_settings.addDictionaryRow(ds);
    focusGrid(grid);
}

void TszForm::removeRow(widgets::DataGrid* grid, db::DataSet& ds) {
    if (!ds.isActive() || ds.isEmpty()) {
        common::showMessage(kNothingChosen, kSmallError, MessageIcon::Error);
        return;
    }
    // An editor that refuses its value also blocks the deletion, and the row stays.
    if (!grid->commitEditor()) return;
    if (&ds == &m_context.data().cccnb()) {
        if (!m_settings.removeItem()) {
            common::showMessage(kItemInUse, kSmallError, MessageIcon::Error);
            return;
        }
    } else {
        m_settings.removeDictionaryRow(ds);
    }
    focusGrid(grid);
}

void TszForm::saveWithInitials(widgets::DataGrid* grid, db::DataSet& ds) {
    if (!grid->commitEditor()) return;
    // Created after the commit, so it spans just the saving and ends with the function, also on an
    // exception.
    const widgets::BusyCursor busy;
    m_settings.saveWithInitials(ds);
}

void TszForm::importInto(widgets::DataGrid* grid, db::DataSet& ds) {
    if (!grid->commitEditor()) return;
    // The picker gets the very data set the grid shows, hence the commit before it. It lives on
    // the stack and exec() blocks until it closes.
    TaddxmForm picker(m_context, ds, this);
    picker.exec();
}

void TszForm::BitBtn1Click() {
    addRow(m_items, m_context.data().cccnb());
}

void TszForm::BitBtn2Click() {
    removeRow(m_items, m_context.data().cccnb());
}

void TszForm::BitBtn3Click() {
    if (!m_items->commitEditor()) return;
    // Items are saved without initials, unlike the two diagnosis dictionaries, which go through
    // saveWithInitials.
    records::Settings::saveCurrent(m_context.data().cccnb());
}

void TszForm::BitBtn7Click() {
    addRow(m_blzd, m_context.data().cblzd());
}

void TszForm::BitBtn8Click() {
    removeRow(m_blzd, m_context.data().cblzd());
}

void TszForm::BitBtn9Click() {
    saveWithInitials(m_blzd, m_context.data().cblzd());
}

void TszForm::BitBtn6Click() {
    importInto(m_blzd, m_context.data().cblzd());
}

void TszForm::BitBtn12Click() {
    addRow(m_shcz, m_context.data().cshcz());
}

void TszForm::BitBtn13Click() {
    removeRow(m_shcz, m_context.data().cshcz());
}

void TszForm::BitBtn16Click() {
    if (!m_shcz->commitEditor()) return;
    // The complication list is saved like the items, without initials.
    records::Settings::saveCurrent(m_context.data().cshcz());
}

void TszForm::BitBtn10Click() {
    addRow(m_lczd, m_context.data().clczd());
}

void TszForm::BitBtn14Click() {
    removeRow(m_lczd, m_context.data().clczd());
}

void TszForm::BitBtn15Click() {
    saveWithInitials(m_lczd, m_context.data().clczd());
}

void TszForm::BitBtn11Click() {
    importInto(m_lczd, m_context.data().clczd());
}

}  // namespace osvika::client
