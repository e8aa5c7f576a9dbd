/*
 * Describes the columns of the record list for the grid: which field each shows, its title and
 * hint, its width, and what its buttons, drop-down and footer are. Each description is stored at
 * the index its column constant gives, so the order in the result follows those constants and not
 * the order of the assignments. The two handlers passed in are moved into the patient and the
 * remark column. No data is read here; the caller receives plain descriptions.
 */
#include "client/RecordListColumns.h"

namespace osvika::client {

// The handlers are kept in the returned columns and run later, so whatever they capture must live
// as long as those columns are in use.
std::vector<widgets::GridColumn> recordListColumns(std::function<void()> onPatientButton,
                                                   std::function<void()> onRemarkButton) {
    using widgets::GridColumn;
    using enum GridColumn::Button;
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    // Sized first and then filled by index: a constant added without an assignment below would
    // leave a default column with no field set here.
    std::vector<GridColumn> cols(RecordColumnCount);
    // Designated initializers must keep the order in which GridColumn declares its members;
    // members left out take their defaults. The format shows the date without the time of day.
    cols[Time] = {.field = QStringLiteral("sssj"),
                  .title = QStringLiteral("时  间"),
                  .hint = QStringLiteral("取样日期"),
                  .displayFormat = QStringLiteral("yy-mm-dd "),
                  .width = 64,
                  .titleButton = true};
    // The footer text is the label for the count in the patient column's footer, and is aligned
    // right to end next to it.
    cols[InpatientNo] = {.field = QStringLiteral("hzzyh"),
                         .title = QStringLiteral("住院号"),
                         .hint = QStringLiteral("住院号"),
                         .width = 100,
                         .titleButton = true,
                         .footer = GridColumn::Footer::Text,
                         .footerText = QStringLiteral("合计："),
                         .footerAlignment = Qt::AlignRight | Qt::AlignVCenter};
    // The handler is moved, so onPatientButton must not be used after this point.
    cols[Patient] = {.field = QStringLiteral("hzxm"),
                     .title = QStringLiteral("患者名"),
                     .hint = QStringLiteral("患者姓名"),
                     .width = 64,
                     .button = DropDown,
                     .onButton = std::move(onPatientButton),
                     .titleButton = true,
                     .footer = GridColumn::Footer::Count,
                     .footerAlignment = centre};
    // dropDownRows matches the two entries of the pick list; change both together.
    cols[Sex] = {.field = QStringLiteral("xb"),
                 .title = QStringLiteral("性别"),
                 .hint = QStringLiteral("性别"),
                 .alignment = centre,
                 .width = 40,
                 .pickList = {QStringLiteral("男"), QStringLiteral("女")},
                 .dropDownRows = 2,
                 .titleButton = true};
    cols[Age] = {.field = QStringLiteral("hzln"),
                 .title = QStringLiteral("年龄"),
                 .hint = QStringLiteral("患者年龄(整数岁)"),
                 .alignment = centre,
                 .width = 40,
                 .titleButton = true};
    // Only the height of the drop-down is set here, with no pick list; the same goes for the
    // diagnoses and the operator.
    cols[Physician] = {.field = QStringLiteral("zs_1"),
                       .title = QStringLiteral("经管医生"),
                       .hint = QStringLiteral("经管医生"),
                       .width = 64,
                       .dropDownRows = 15,
                       .titleButton = true};
    // Both diagnoses, the complication and the remark turn fixedWidth off, as their text varies in
    // length; the other columns keep the default.
    cols[PathologyDiagnosis] = {.field = QStringLiteral("blzd"),
                                .title = QStringLiteral("病理诊断"),
                                .hint = QStringLiteral("病理诊断"),
                                .width = 120,
                                .fixedWidth = false,
                                .dropDownRows = 15,
                                .titleButton = true};
    cols[ClinicalDiagnosis] = {.field = QStringLiteral("jbzd"),
                               .title = QStringLiteral("临床诊断"),
                               .hint = QStringLiteral("临床诊断"),
                               .width = 120,
                               .fixedWidth = false,
                               .dropDownRows = 8,
                               .titleButton = true};
    cols[Operator] = {.field = QStringLiteral("zdys"),
                      .title = QStringLiteral("操作者"),
                      .hint = QStringLiteral("操作者"),
                      .width = 64,
                      .dropDownRows = 15,
                      .titleButton = true};
    cols[Guide] = {.field = QStringLiteral("czz"),
                   .title = QStringLiteral("引导者"),
                   .hint = QStringLiteral("B超引导者"),
                   .width = 64,
                   .titleButton = true};
    // This column and the remark are the two without a title button.
    cols[Complication] = {.field = QStringLiteral("shcz"),
                          .title = QStringLiteral("并发症"),
                          .width = 68,
                          .fixedWidth = false};
    // The one column with multiLine set. Its ellipsis button runs the second handler, which is
    // moved here and empty for later use.
    cols[Remark] = {.field = QStringLiteral("sm"),
                    .title = QStringLiteral("备注"),
                    .hint = QStringLiteral("说明"),
                    .width = 100,
                    .fixedWidth = false,
                    .button = Ellipsis,
                    .onButton = std::move(onRemarkButton),
                    .multiLine = true};
    // Report and picture are read-only and have an ellipsis button, but get no handler here,
    // unlike the patient and the remark.
    cols[Report] = {.field = QStringLiteral("xs"),
                    .title = QStringLiteral("报告"),
                    .alignment = centre,
                    .width = 36,
                    .button = Ellipsis,
                    .titleButton = true,
                    .readOnly = true};
    cols[Picture] = {.field = QStringLiteral("xs_1"),
                     .title = QStringLiteral("图片"),
                     .hint = QStringLiteral("图片"),
                     .alignment = centre,
                     .width = 64,
                     .button = Ellipsis,
                     .titleButton = true,
                     .readOnly = true};
    return cols;
}

}  // namespace osvika::client
