#include "client/addxm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValidator>

#include "client/ClientContext.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

namespace {
// Letters become capitals as they are typed; initials are stored so.
class Capitals : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the text in place and accepts any input, so it changes letters but never refuses a
    // key.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// The grid's display stays as it is while the rows are read or walked, and
// is drawn once afterwards.
class SuspendedDisplay {
public:
    // Updates come back on in the destructor, so an exception while the rows are read cannot leave
    // the grid frozen. It switches them on whatever their state was before, so two of these must
    // not be nested on one widget.
    explicit SuspendedDisplay(QWidget* w) : m_w(w) { m_w->setUpdatesEnabled(false); }
    ~SuspendedDisplay() { m_w->setUpdatesEnabled(true); }
    SuspendedDisplay(const SuspendedDisplay&) = delete;
    SuspendedDisplay& operator=(const SuspendedDisplay&) = delete;

private:
    QWidget* m_w;
};
}  // namespace

TaddxmForm::TaddxmForm(ClientContext& context, db::DataSet& target, QWidget* parent)
    : FormDialog(parent),
      m_picker(context.data(), target),
      m_grid(new widgets::DataGrid(this)),
      m_button1(new QPushButton(QStringLiteral("添加"), this)),
      m_edit1(new QLineEdit(QStringLiteral("词头查询"), this)),
      m_button6(new QPushButton(QStringLiteral("关闭"), this)) {
    setObjectName(QStringLiteral("addxmForm"));
    setWindowTitle(QStringLiteral("诊断名选择"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_grid->setObjectName(QStringLiteral("DBGridEh2"));
    m_grid->setToolTip(QStringLiteral("双击可加入轮班项目"));
    m_grid->setDataSet(&m_picker.source());
    m_grid->setColumns({
        {.field = QStringLiteral("sfxz"),
         .title = QStringLiteral("选择"),
         .alignment = Qt::AlignCenter,
         .width = 48,
         .checkBox = true},
        {.field = QStringLiteral("zdm"),
         .title = QStringLiteral("ICD-10 诊 断 名"),
         .width = 300,
         .fixedWidth = false,
         .readOnly = true},
    });
    m_grid->setRowIndicator(false);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->horizontalHeader()->setSectionsClickable(true);

    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button1->setToolTip(QStringLiteral("添加项目"));
    m_button6->setObjectName(QStringLiteral("Button6"));
    m_button6->setToolTip(QStringLiteral("关闭"));
    m_edit1->setObjectName(QStringLiteral("Edit1"));
    m_edit1->setAccessibleName(QStringLiteral("词头查询"));
    m_edit1->setValidator(new Capitals(m_edit1));
    // Initials are Latin letters: no input method while typing them.
    m_edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_edit1->installEventFilter(this);
    for (QPushButton* b : {m_button1, m_button6}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(28);
    }

    auto* row = new QHBoxLayout;
    row->addWidget(m_button1, 1);
    row->addWidget(m_edit1, 2);
    row->addWidget(m_button6, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_grid->container(), 1);
    layout->addLayout(row);
    setFixedSize(420, 520);

    widgets::connectGuarded(m_button1, &QPushButton::clicked, this,
                            [this](bool) { Button1Click(); });
    widgets::connectGuarded(m_button6, &QPushButton::clicked, this,
                            [this](bool) { Button6Click(); });
    widgets::connectGuarded(m_grid, &QAbstractItemView::doubleClicked, this,
                            [this](const QModelIndex&) { DBGridEh2DblClick(); });
    widgets::connectGuarded(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
                            [this](int section) { DBGridEh2TitleBtnClick(section); });
}

bool TaddxmForm::eventFilter(QObject* watched, QEvent* e) {
    // On release the field already holds the new text, which it would not yet do when the filter
    // sees the press. The event is still passed on.
    if (watched == m_edit1 && e->type() == QEvent::KeyRelease)
        widgets::guarded([this] { Edit1KeyUp(); });
    return QDialog::eventFilter(watched, e);
}

void TaddxmForm::FormShow() {
    const widgets::BusyCursor busy;
    m_picker.showAll();
    // Makes the first click on the title tick the rows rather than clear them.
    m_allSelected = false;
}

void TaddxmForm::Edit1KeyUp() {
    if (!m_grid->commitEditor()) return;
    const SuspendedDisplay suspended(m_grid);
    m_picker.search(m_edit1->text());
}

void TaddxmForm::DBGridEh2TitleBtnClick(int column) {
    if (column != Selected) return;
    if (!m_grid->commitEditor()) return;
    // The first click finds false and ticks all rows, the second finds true and clears them.
    // Ticking single rows does not change the flag.
    const bool tick = !m_allSelected;
    {
        const SuspendedDisplay suspended(m_grid);
        m_picker.setAllTicks(tick);
    }
    // Set only after setAllTicks has returned, so if that throws the next click tries the same
    // direction again.
    m_allSelected = tick;
}

void TaddxmForm::DBGridEh2DblClick() {
    if (!m_grid->commitEditor()) return;
    // The dialog stays open, so several diagnoses can be added one after another.
    m_picker.addCurrent();
}

void TaddxmForm::Button1Click() {
    if (!m_grid->commitEditor()) return;
    // accept comes last: if the editor cannot be committed or adding throws, the dialog stays open
    // with its ticks.
    m_picker.addTicked();
    accept();
}

void TaddxmForm::Button6Click() {
    // Only closes; diagnoses already added by double click are not taken back here.
    reject();
}

}  // namespace osvika::client
