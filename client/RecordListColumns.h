#pragma once

#include <functional>
#include <vector>

#include "widgets/grid/GridColumn.h"

namespace osvika::client {

// The record list's grid columns in their order; every place that names a
// column of that grid uses these.
enum RecordColumn {
    Time,                // sssj
    InpatientNo,         // hzzyh
    Patient,             // hzxm, drop-down button: the patient picker
    Sex,                 // xb
    Age,                 // hzln
    Physician,           // zs_1
    PathologyDiagnosis,  // blzd
    ClinicalDiagnosis,   // jbzd
    Operator,            // zdys
    Guide,               // czz
    Complication,        // shcz
    Remark,              // sm, ellipsis button: the remark editor
    Report,              // xs, "报告" when the record has a report
    Picture,             // xs_1, "图" when the record has pictures
    RecordColumnCount
};

// The column table of the record list; the buttons of the patient and
// remark cells run the given handlers.
std::vector<widgets::GridColumn> recordListColumns(std::function<void()> onPatientButton,
                                                   std::function<void()> onRemarkButton);

}  // namespace osvika::client
