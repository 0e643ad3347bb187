#pragma once
// Lets markup tests fill the window's lists, which the program writes from C++
// only: rows come in as plain JavaScript objects named by the row fields.

#include "view.h"
#include "window.h"

#include <QObject>
#include <QVariantList>

class Rows : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // [{name, waiting, has_team, team_text,
    //   callers: [{call_id, caller, waited, position}]}], made into the desk
    //   list's rows as the desk posting makes them.
    Q_INVOKABLE void set_departments(QObject* window, const QVariantList& rows) const;
    // [{call_id, party, outcome, when, inbound}]
    Q_INVOKABLE void set_recent(QObject* window, const QVariantList& rows) const;
    // [{key, title, detail}]
    Q_INVOKABLE void set_search_results(QObject* window, const QVariantList& rows) const;
};
