#pragma once

#include "client/xpgl.h"

namespace osvika::client {

// The report window: the attachment window over the record's PDF reports.
class TpdfglForm : public TxpglForm {
    Q_OBJECT
public:
    TpdfglForm(ClientContext& context, bool readOnly, QWidget* parent)
        : TxpglForm(context, records::AttachmentKind::Report, readOnly, parent) {}
};

}  // namespace osvika::client
