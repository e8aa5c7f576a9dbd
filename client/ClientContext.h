#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "db/MainData.h"
#include "records/RecordList.h"

namespace osvika::client {

// What every window of the client may use, made by the main window for the
// whole run: the connections with the named data sets, AppState, the
// record list's rules, the clock and the program starter. Windows receive
// this (or the part they use), never the main window.
class ClientContext {
public:
    using Clock = std::function<QDateTime()>;
    using ProgramStarter = std::function<bool(const QString& path, const QString& arguments)>;

    explicit ClientContext(db::DatabaseNames names = {});
    // Over data made (and perhaps connected) beforehand.
    explicit ClientContext(std::unique_ptr<db::MainData> data);
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    db::MainData& data() { return *m_data; }
    db::AppState& state() { return m_data->state(); }
    const db::AppState& state() const { return m_data->state(); }
    records::RecordList& records() { return *m_records; }

    // The current time by default; tests fix it.
    QDateTime now() const { return m_clock(); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Starts another program detached (common::startProgram by default).
    bool startProgram(const QString& path, const QString& arguments) const {
        return m_starter(path, arguments);
    }
    void setProgramStarter(ProgramStarter starter) { m_starter = std::move(starter); }

private:
    std::unique_ptr<db::MainData> m_data;
    Clock m_clock;
    ProgramStarter m_starter;
    std::unique_ptr<records::RecordList> m_records;
};

}  // namespace osvika::client
