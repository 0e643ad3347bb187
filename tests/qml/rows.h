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

    // The outside texts as the view makes them from what the service sends.
    // The caller lines of the call screens; an empty name is none.
    Q_INVOKABLE void show_caller(QObject* window, const QString& number, const QString& name,
                                 const QString& label) const;
    // [{number, name, label, calls}] as dial pad hits; an empty name or label
    // is none, and calls made at this moment.
    Q_INVOKABLE void set_hits(QObject* window, const QVariantList& hits) const;
    // A team line of these mates, all available.
    Q_INVOKABLE QString team_text(const QStringList& names) const;
    // A waiting caller's text.
    Q_INVOKABLE QString caller_text(const QString& name) const;
};
