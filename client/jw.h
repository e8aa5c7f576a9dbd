#pragma once

#include "records/PatientQuery.h"
#include "widgets/FormDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace osvika::client {

class ClientContext;

// "患者查询": finds records by the patient's name or hospital number over
// every registration and leaves them in the record list, under the query's
// lease (which its holder ends); closed without a hit, the list gets its
// remembered view back.
class TjwForm : public widgets::FormDialog {
    Q_OBJECT
public:
    TjwForm(ClientContext& context, records::ViewLease& lease, QWidget* parent);

    void SpeedButton2Click();  // search by name
    void SpeedButton3Click();  // search by hospital number
    void Button4Click();       // give up
    bool found() const { return m_query.found(); }

protected:
    void firstShown() override { FormShow(); }
    void closing() override { FormClose(); }

private:
    void FormShow();
    void FormClose();
    // Searches with `search` unless the box is empty; a hit closes the dialog.
    void searchWith(QLineEdit* box, bool (records::PatientQuery::*search)(const QString&),
                    const QString& value);

    records::PatientQuery m_query;
    QLabel* m_label2;
    QLineEdit* m_edit1;  // patient name
    QPushButton* m_speedButton2;
    QLabel* m_label3;
    QLineEdit* m_edit3;  // hospital number
    QPushButton* m_speedButton3;
    QPushButton* m_button4;
};

}  // namespace osvika::client
