#include "client/dy.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>

#include "client/ClientContext.h"
#include "common/Messages.h"
#include "common/StagedFile.h"
#include "db/DataSet.h"
#include "exports/TextWriter.h"
#include "exports/XlsWriter.h"
#include "exports/XlsxWriter.h"
#include "records/RangeQuery.h"
#include "widgets/DatePicker.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/GridExport.h"
#include "widgets/GridPrinter.h"
#include "widgets/PrintPreview.h"
#include "widgets/ProgramSetup.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

using common::MessageIcon;

// The position in this list is the file type number: exportRange() uses it to index kExtensions
// and write() to choose the format, so the three must keep one order. Index 1, for example, is
// "*.xls", "xls" and writeXls().
const QStringList Tdyform::kFileTypes{QStringLiteral("Text files (*.txt)"),
                                      QStringLiteral("Microsoft Excel Workbook (*.xls)"),
                                      QStringLiteral("Excel 2007 Workbook (*.xlsx)")};

namespace {
const QString kExtensions[] = {QStringLiteral("txt"), QStringLiteral("xls"),
                               QStringLiteral("xlsx")};

QDateEdit* datePicker(QWidget* parent, const char* name) {
    auto* d = new QDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setMinimumWidth(140);
    widgets::selectPartOnClick(d);
    return d;
}
}  // namespace

Tdyform::Tdyform(ClientContext& context, widgets::DataGrid& grid, Purpose purpose, QWidget* parent)
    : FormDialog(parent), m_context(context), m_grid(grid), m_purpose(purpose) {
    setObjectName(QStringLiteral("dyform"));
    setWindowTitle(QStringLiteral("时间选择"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const auto group = [this](const QString& title, const char* name, QDateEdit* picker) {
        auto* g = new QGroupBox(title, this);
        g->setObjectName(QLatin1String(name));
        auto* l = new QVBoxLayout(g);
        l->addWidget(picker);
        return g;
    };
    m_picker1 = datePicker(this, "DateTimePicker1");
    m_picker2 = datePicker(this, "DateTimePicker2");
    m_groupBox1 = group(QStringLiteral("起始时间"), "GroupBox1", m_picker1);
    m_groupBox2 = group(QStringLiteral("终止时间"), "GroupBox2", m_picker2);
    m_picker1->setAccessibleName(m_groupBox1->title());
    m_picker2->setAccessibleName(m_groupBox2->title());
    m_button1 = new QPushButton(QStringLiteral("确  定"), this);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button2 = new QPushButton(QStringLiteral("关  闭"), this);
    m_button2->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {m_button1, m_button2}) {
        b->setAutoDefault(true);  // Enter on a focused button presses it
        b->setMinimumSize(90, 28);
    }
    auto* dates = new QHBoxLayout;
    dates->setSpacing(12);
    dates->addWidget(m_groupBox1);
    dates->addWidget(m_groupBox2);
    // What the range takes, so that a missing record is not a surprise.
    auto* note = new QLabel(m_purpose == Purpose::Print ? QStringLiteral("只打印已提交的记录。")
                                                        : QStringLiteral("只导出已提交的记录。"),
                            this);
    note->setObjectName(QStringLiteral("RangeNote"));
    note->setAlignment(Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_button1);
    buttons->addSpacing(16);
    buttons->addWidget(m_button2);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    layout->addLayout(dates);
    layout->addWidget(note);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    widgets::connectGuarded(m_button1, &QPushButton::clicked, this,
                            [this](bool) { Button1Click(); });
    widgets::connectGuarded(m_button2, &QPushButton::clicked, this,
                            [this](bool) { Button2Click(); });
}

// Today comes from the context's clock. The start lies 30 days back: for 31 March it is 1 March.
void Tdyform::FormShow() {
    const QDate today = m_context.now().date();
    m_picker2->setDate(today);
    m_picker1->setDate(today.addDays(-30));
}

void Tdyform::Button2Click() {
    reject();
}

void Tdyform::Button1Click() {
    openRange();
    if (m_purpose == Purpose::Print) {
        print();
        accept();
    } else {
        exportRange();
    }
}

void Tdyform::openRange() {
    const QDate from = m_picker1->date();
    const QDate to = m_picker2->date();
    // The grid repaints once, when the new rows are in.
    m_grid.setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { m_grid.setUpdatesEnabled(true); });
    const widgets::BusyCursor busy;
    // Another try with other dates (nothing to export) starts from the list.
    m_lease.end();
    m_lease = m_context.records().beginRange(from, to);
}

void Tdyform::print() {
    const db::AppState& s = m_context.state();
    widgets::GridPrinter printer = widgets::GridPrinter::forGrid(m_grid);
    printer.setHeaderCentre(records::rangePrintTitle(s, m_picker1->date(), m_picker2->date()));
    printer.setFooterCentre(records::rangePrintFooter(s));
    printer.preview(this);
}

void Tdyform::exportRange() {
    const db::AppState& s = m_context.state();
    const QString proposed = records::rangeFileName(s, m_picker1->date(), m_picker2->date());
    const db::DataSet& list = m_context.records().dataSet();
    if (!list.isActive() || list.isEmpty()) {
        common::showMessage(QStringLiteral("没有可导出的记录！"), QStringLiteral("小错误"),
                            MessageIcon::Error);
        return;
    }
    QFileDialog dialog(this, QStringLiteral("导出"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The overwrite question comes after the extension rule, below.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Opens in the documents folder, not wherever the last dialog was, and
    // never reads files to find their type (a pipe or a device would hang it).
    dialog.setDirectory(widgets::documentsFolder());
    dialog.setIconProvider(&widgets::plainFileIcons());
    dialog.setNameFilters(kFileTypes);
    dialog.selectNameFilter(kFileTypes.first());
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        accept();
        return;
    }
    const int type = std::max<int>(0, int(kFileTypes.indexOf(dialog.selectedNameFilter())));
    const QString path = records::withExtension(dialog.selectedFiles().first(), kExtensions[type]);
    if (QFileInfo::exists(path) &&
        !common::ask(QStringLiteral("文件已存在，要覆盖吗？"), QStringLiteral("我的决定"))) {
        accept();
        return;
    }
    // A file that cannot be written is told in the window's words; a
    // cancelled export has left nothing and says nothing.
    const QString message = write(path, type);
    if (!message.isEmpty())
        common::showMessage(message, QStringLiteral("提示"), MessageIcon::Information);
    accept();
}

namespace {
// Where the cells that did not fit are: "第3条记录的“备注”", at most ten.
QString cutCells(const exports::Table& table, const QList<exports::Cut>& cuts) {
    constexpr qsizetype kNamed = 10;
    QStringList places;
    for (const exports::Cut& c : cuts.first(std::min(cuts.size(), kNamed))) {
        const QString& title = table.title(c.column);
        if (c.row < 0) {
            places << QStringLiteral("标题行的“%1”").arg(title);
        } else if (c.row >= table.rowCount()) {
            places << QStringLiteral("合计行的“%1”").arg(title);
        } else {
            places << QStringLiteral("第%1条记录的“%2”").arg(c.row + 1).arg(title);
        }
    }
    QString out = QStringLiteral("有%1个单元格超过%2个字符，只导出了前%2个字符：")
                      .arg(cuts.size())
                      .arg(exports::kCellChars) +
                  places.join(u'、');
    if (cuts.size() > kNamed) out += u'等';
    return out;
}
}  // namespace

QString Tdyform::write(const QString& path, int type) {
    const exports::Table table = widgets::exportTable(m_grid);
    QProgressDialog progress(QStringLiteral("正在导出…"), QStringLiteral("取消"), 0,
                             table.rowCount(), this);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(QStringLiteral("导出"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const auto step = [&progress](qint64 done, qint64) {
        progress.setValue(int(done));
        return !progress.wasCanceled();
    };
    const exports::Result r = type == 0   ? exports::writeText(table, path, step)
                              : type == 1 ? exports::writeXls(table, path, step)
                                          : exports::writeXlsx(table, path, step);
    switch (r.outcome) {
        case exports::Outcome::Written:
            if (r.cuts.isEmpty()) return QStringLiteral("导出成功！");
            return QStringLiteral("导出成功！\n\n") + cutCells(table, r.cuts);
        case exports::Outcome::Failed:
            // A full disk is said; other reasons keep the fixed message.
            if (r.error == common::fileErrorText(ENOSPC))
                return QStringLiteral("导出失败，请检查！\n\n") + r.error;
            return QStringLiteral("导出失败，请检查！");
        case exports::Outcome::Cancelled:
            break;
    }
    return {};
}

}  // namespace osvika::client
