#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "db/MainData.h"

namespace osvika::tools {

struct DemoOptions {
    db::DatabaseNames names;
    QString updateDatabase = QStringLiteral("mervane");
    int records = 600;     // registrations over the last two years
    int attachments = 12;  // pictures and reports on the newest records
    quint32 seed = 20261219;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 3306;
    QString optionFile;
    // Statements run first on every connection of the generator (session
    // settings, e.g. the id steps of a cluster node).
    QStringList sessionSql;
};

// Fills the schema's tables with a realistic department: unit, departments,
// items, users, beds, dictionaries, ICD-10 rows, the version row and
// registrations with pictures and PDF reports it draws itself. Existing rows
// are deleted first.
void generateDemoData(const DemoOptions& options,
                      const std::function<void(const QString&)>& progress);

}  // namespace osvika::tools
