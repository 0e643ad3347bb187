/*
 * Registers the Rows singleton at application start. Each setter turns a list of JavaScript
 * objects into the program's row structs and hands them to the AppWindow passed in. Fields are
 * read by name, so a missing one becomes empty, zero or false. set_departments, show_caller and
 * set_hits go through the view and desk functions, so the window receives what the program itself
 * would make. team_text and caller_text return those functions' texts and touch no window.
 */
#include "rows.h"

#include "dialpad.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QVariantMap>

namespace {

// qobject_cast gives null for a null object and for anything not an AppWindow. Every caller then
// returns early, leaving only this warning.
AppWindow* window_of(QObject* object) {
    auto* window = qobject_cast<AppWindow*>(object);
    if (!window)
        qWarning("Rows: not a window");
    return window;
}

void register_rows() {
    qmlRegisterSingletonType<Rows>(
        "Tellvane.Test", 1, 0, "Rows",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return new Rows(engine); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_rows)

void Rows::set_departments(QObject* object, const QVariantList& rows) const {
    AppWindow* window = window_of(object);
    if (!window)
        return;
    std::vector<view::Dept> depts;
    for (const QVariant& value : rows) {
        // A value that is not an object gives an empty map, so it still adds a row, with every
        // field at its default.
        const QVariantMap row = value.toMap();
        std::vector<CallerRow> callers;
        // A department without a `callers` list gets no callers.
        for (const QVariant& c : row.value(QStringLiteral("callers")).toList()) {
            const QVariantMap caller = c.toMap();
            callers.push_back({
                .call_id = caller.value(QStringLiteral("call_id")).toString(),
                .caller = caller.value(QStringLiteral("caller")).toString(),
                .waited = caller.value(QStringLiteral("waited")).toString(),
                .position = caller.value(QStringLiteral("position")).toInt(),
            });
        }
        // longest_wait is always left empty here.
        depts.push_back({
            .name = row.value(QStringLiteral("name")).toString().toStdString(),
            .longest_wait = {},
            .callers = std::move(callers),
            .team_text = row.value(QStringLiteral("team_text")).toString().toStdString(),
            .waiting = row.value(QStringLiteral("waiting")).toInt(),
            .has_team = row.value(QStringLiteral("has_team")).toBool(),
        });
    }
    // view::desk_rows turns the department structs into the desk list's rows.
    window->set_desk_rows(view::desk_rows(depts));
}

void Rows::set_recent(QObject* object, const QVariantList& rows) const {
    AppWindow* window = window_of(object);
    if (!window)
        return;
    std::vector<RecentRow> recent;
    for (const QVariant& value : rows) {
        const QVariantMap row = value.toMap();
        recent.push_back({
            .call_id = row.value(QStringLiteral("call_id")).toString(),
            .outcome = row.value(QStringLiteral("outcome")).toString(),
            .party = row.value(QStringLiteral("party")).toString(),
            .when = row.value(QStringLiteral("when")).toString(),
            .inbound = row.value(QStringLiteral("inbound")).toBool(),
        });
    }
    window->set_recent_rows(std::move(recent));
}

void Rows::set_search_results(QObject* object, const QVariantList& rows) const {
    AppWindow* window = window_of(object);
    if (!window)
        return;
    std::vector<FoundRow> found;
    for (const QVariant& value : rows) {
        const QVariantMap row = value.toMap();
        found.push_back({
            .key = row.value(QStringLiteral("key")).toString(),
            .detail = row.value(QStringLiteral("detail")).toString(),
            .title = row.value(QStringLiteral("title")).toString(),
        });
    }
    // The rows are wrapped in a model by make_model before the window takes them.
    window->set_search_results(make_model(std::move(found)));
}

namespace {

// An empty text stands for an absent value: "" gives nullopt, and any other text is kept as it is.
std::optional<std::string> given(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}

} // namespace

void Rows::show_caller(QObject* object, const QString& number, const QString& name,
                       const QString& label) const {
    // The caller is built from the number, the optional name and label, and an absent last value,
    // then shown on the window.
    if (AppWindow* window = window_of(object))
        desk::Who(number.toStdString(), given(name), given(label), std::nullopt).show(*window);
}

void Rows::set_hits(QObject* object, const QVariantList& hits) const {
    AppWindow* window = window_of(object);
    if (!window)
        return;
    const auto now = std::chrono::system_clock::now();
    std::vector<FoundRow> found;
    for (const QVariant& value : hits) {
        const QVariantMap hit = value.toMap();
        // A missing or non-numeric `calls` reads as 0.
        const auto calls = hit.value(QStringLiteral("calls")).toLongLong();
        // Each hit gets the id "c" plus its place in the list, so the ids c0, c1 and on are unique
        // within one call.
        Found one{.number = hit.value(QStringLiteral("number")).toString().toStdString(),
                  .name = given(hit.value(QStringLiteral("name")).toString()),
                  .label = given(hit.value(QStringLiteral("label")).toString()),
                  .call_id = "c" + std::to_string(found.size()),
                  .at = std::nullopt,
                  .calls = calls};
        // Only a hit with calls gets a time: the current moment cut to whole microseconds. A hit
        // with 0 or fewer calls has none.
        if (calls > 0)
            one.at = std::chrono::floor<std::chrono::microseconds>(now);
        // Every hit is made against the same `now`, so times shown relative to it read as this
        // moment.
        found.push_back(desk::found_row(one, now));
    }
    window->set_search_results(make_model(std::move(found)));
}

QString Rows::team_text(const QStringList& names) const {
    // Each name becomes a mate with an empty ref, status "AVAILABLE" and online, so the line shows
    // the whole team as available.
    std::vector<Mate> team;
    for (const QString& name : names)
        team.push_back(
            {.ref = {}, .name = name.toStdString(), .status = "AVAILABLE", .online = true});
    return QString::fromStdString(view::team_text(team));
}

QString Rows::caller_text(const QString& name) const {
    // No second value and an empty third: the text made from a name alone.
    return QString::fromStdString(view::name_or_number(name.toStdString(), std::nullopt, ""));
}
