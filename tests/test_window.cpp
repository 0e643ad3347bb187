/*
 * Tests the window object that the QML markup binds to, and the row-list models it exposes, by
 * driving them through the Qt meta-object system the way the markup does. The tables near the top
 * list each text and flag property with its initial value, the two flags the markup may only
 * change through invokables, and the list properties, split into replaced and kept ones. Later
 * tests check that notifications fire only on real change, that kept lists report edits as data
 * changes, inserts and removes at the right rows, and that each callback slot reaches only its
 * latest handler.
 */
#include "view.h"
#include "window.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// One expected property: its meta-object name and the value a new window reports, whose meta type
// is also the property's declared type.
struct Initial {
    const char* name;
    QVariant value;
};

// Every text and flag property with the value a new window holds.
const std::vector<Initial> initial_values = {
    {"screen", QStringLiteral("idle")},
    {"pairing_busy", false},
    {"pairing_message", QString()},
    {"pairing_note", QString()},
    {"station_name", QString()},
    {"business_name", QString()},
    {"agent_status", QStringLiteral("OFFLINE")},
    {"status_label", QString()},
    {"connected", false},
    {"date_line", QString()},
    {"day_part", QStringLiteral("morning")},
    {"greeting", QStringLiteral("Hello")},
    {"summary", QString()},
    {"notice", QString()},
    {"notice_action", QString()},
    {"load_notice", QString()},
    {"vault_notice", QString()},
    {"join_notice", QString()},
    {"can_dial", false},
    {"can_call_back", true},
    {"on_shift", false},
    {"shift_text", QString()},
    {"caller_name", QString()},
    {"caller_number", QString()},
    {"caller_label", QString()},
    {"caller_detail", QString()},
    {"call_department", QString()},
    {"can_decline", true},
    {"declining", false},
    {"call_timer", QStringLiteral("00:00")},
    {"keypad_open", false},
    {"muted", false},
    {"recording", false},
    {"sent_digits", QString()},
    {"sound_notice", QString()},
    {"queue_text", QString()},
    {"dial_text", QString()},
    {"dial_display", QString()},
    {"dial_message", QString()},
    {"dial_line", QString()},
    {"agent_name", QString()},
    {"activity_log", QString()},
};

// The call screens' own state, which the markup changes only by asking the
// window, by these invokables.
const std::map<std::string, const char*> asked_for = {
    {"declining", "show_decline_reasons"},
    {"keypad_open", "show_keypad"},
};

// Writes a property as the markup would: straight, or by asking.
bool write(AppWindow& w, const char* name, const QVariant& value) {
    // Flags in asked_for are not writable, so the value goes to the named invokable as a bool, and
    // its success stands for the write.
    if (const auto it = asked_for.find(name); it != asked_for.end())
        return QMetaObject::invokeMethod(&w, it->second, Q_ARG(bool, value.toBool()));
    // setProperty returns false for an unknown or read-only name, which lets the tests assert the
    // write was accepted.
    return w.setProperty(name, value);
}

// The lists the window replaces as a whole object, each replacement notifying.
const std::vector<const char*> list_properties = {"search_results"};
// The lists the views show, one each for the window's life.
const std::vector<const char*> kept_lists = {"desk_rows", "desk_widest", "recent_rows",
                                             "recent_widest"};
// The desk's one list of both, which holds the head of the recent calls even
// while both are empty.
const char* joined_list = "desk_list";

// Counts only the properties AppWindow declares itself, leaving out those inherited from QObject
// and any other base.
int own_property_count(const QMetaObject& meta) {
    return meta.propertyCount() - meta.propertyOffset();
}

// The 48 is cross-checked against the tables, so adding a property without listing it here makes
// the test fail.
TEST(AppWindow, HasFortyEightPropertiesAtTheirInitialValues) {
    AppWindow w;
    const QMetaObject& meta = *w.metaObject();
    EXPECT_EQ(own_property_count(meta), 48);
    // 42 text and flag entries, 1 replaced list, 4 kept lists and the single joined list add up to
    // 48.
    EXPECT_EQ(initial_values.size() + list_properties.size() + kept_lists.size() + 1, 48u);
    for (const auto& [name, value] : initial_values) {
        SCOPED_TRACE(name);
        const int index = meta.indexOfProperty(name);
        ASSERT_GE(index, meta.propertyOffset());
        const QMetaProperty property = meta.property(index);
        EXPECT_TRUE(property.hasNotifySignal());
        // Exactly the flags changed by asking are read-only; every other text or flag must be
        // writable from the markup.
        EXPECT_EQ(property.isWritable(), !asked_for.contains(name));
        EXPECT_EQ(property.metaType(), value.metaType());
        EXPECT_EQ(w.property(name), value);
    }
    // Replaced lists notify; kept lists stay the same object.
    for (const auto& [names, kept] :
         {std::pair{list_properties, false}, std::pair{kept_lists, true}}) {
        // Replaced lists must notify and not be constant; kept lists are constant and never
        // notify, because the same model object is edited in place.
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const int index = meta.indexOfProperty(name);
            ASSERT_GE(index, meta.propertyOffset());
            EXPECT_EQ(meta.property(index).hasNotifySignal(), !kept);
            EXPECT_EQ(meta.property(index).isConstant(), kept);
            // Each list property is read back as a model pointer, which must exist and start with
            // no rows.
            auto* model = w.property(name).value<QAbstractItemModel*>();
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->rowCount(), 0);
        }
    }
    // The joined list is constant like the kept lists.
    const QMetaProperty joined = meta.property(meta.indexOfProperty(joined_list));
    EXPECT_TRUE(joined.isConstant());
    auto* model = w.property(joined_list).value<QAbstractItemModel*>();
    ASSERT_NE(model, nullptr);
    // Even with no departments and no recent calls it has the single row heading the recent calls.
    EXPECT_EQ(model->rowCount(), 1);
}

TEST(AppWindow, WritingAPropertyNotifiesOnlyOnChange) {
    AppWindow w;
    const QMetaObject& meta = *w.metaObject();
    for (const auto& [name, initial] : initial_values) {
        SCOPED_TRACE(name);
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        QSignalSpy changed(&w, property.notifySignal());
        // The new value always differs from the initial one: a bool is negated and a string gets
        // "x " in front, so an empty string becomes "x ".
        const QVariant other = initial.metaType() == QMetaType::fromType<bool>()
                                   ? QVariant(!initial.toBool())
                                   : QVariant(QStringLiteral("x ") + initial.toString());
        // The first write must change the value and emit the property's notify signal once.
        ASSERT_TRUE(write(w, name, other));
        EXPECT_EQ(w.property(name), other);
        EXPECT_EQ(changed.count(), 1);
        // Writing the same value again must not notify, so the count stays at 1.
        ASSERT_TRUE(write(w, name, other));
        EXPECT_EQ(changed.count(), 1);
    }
}

// Checks that the C++ getters and setters and the meta-object read and write the same storage.
TEST(AppWindow, CppAccessorsAreThePropertiesQmlSees) {
    AppWindow w;
    QSignalSpy changed(&w, &AppWindow::screen_changed);
    w.set_screen(QStringLiteral("ringing"));
    EXPECT_EQ(w.screen(), QStringLiteral("ringing"));
    EXPECT_EQ(w.property("screen").toString(), QStringLiteral("ringing"));
    w.set_can_decline(false);
    EXPECT_FALSE(w.property("can_decline").toBool());
    w.setProperty("muted", true);
    EXPECT_TRUE(w.muted());
    // Only screen_changed is spied on, so the can_decline and muted writes must not raise it.
    EXPECT_EQ(changed.count(), 1);
}

// Only the window object writes the call screens' own state: a plain write
// is refused, asking changes it, and the desk's C++ writes go through.
TEST(AppWindow, TheCallScreensStateIsWrittenOnlyByTheWindow) {
    AppWindow w;
    QSignalSpy declining(&w, &AppWindow::declining_changed);
    QSignalSpy keypad(&w, &AppWindow::keypad_open_changed);
    // A plain setProperty on either asked-for flag is refused and leaves the value and its signal
    // untouched.
    EXPECT_FALSE(w.setProperty("declining", true));
    EXPECT_FALSE(w.setProperty("keypad_open", true));
    EXPECT_FALSE(w.declining());
    EXPECT_FALSE(w.keypad_open());
    EXPECT_EQ(declining.count() + keypad.count(), 0);

    // Asking through the invokables sets both flags, and the C++ setters clear them, so each
    // signal fires twice.
    w.show_decline_reasons(true);
    w.show_keypad(true);
    EXPECT_TRUE(w.declining());
    EXPECT_TRUE(w.keypad_open());
    w.set_declining(false);
    w.set_keypad_open(false);
    EXPECT_FALSE(w.declining());
    EXPECT_FALSE(w.keypad_open());
    EXPECT_EQ(declining.count(), 2);
    EXPECT_EQ(keypad.count(), 2);
}

// search_results is held as a shared pointer; setting the same one again must not notify.
TEST(AppWindow, ListsAreReplacedWholeAndTheSameModelWakesNothing) {
    AppWindow w;
    QSignalSpy changed(&w, &AppWindow::search_results_changed);
    auto first = make_model<FoundRow>({{"c1", "+44 123", "Ann"}});
    w.set_search_results(first);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(w.search_results(), first);
    // The meta-object hands out the raw pointer the shared pointer owns.
    EXPECT_EQ(w.property("search_results").value<QAbstractItemModel*>(), first.get());
    w.set_search_results(first);
    EXPECT_EQ(changed.count(), 1);

    // A guarded pointer shows when the model object is actually deleted.
    QPointer<QObject> old = first.get();
    w.set_search_results(make_model<FoundRow>({}));
    EXPECT_EQ(changed.count(), 2);
    // Still held here: the window let go, this test did not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deferred deletes are flushed, yet the model survives because the test still holds first.
    EXPECT_FALSE(old.isNull());
    first.reset();
    // Released, but not under a view that may still be reading it.
    EXPECT_FALSE(old.isNull());
    // Dropping the last owner only schedules the deletion; the object goes once deferred deletes
    // are processed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

// Maps each role name to that role's data for one row, so rows can be compared field by field by
// name.
QHash<QByteArray, QVariant> row_at(const QAbstractItemModel& model, int row) {
    QHash<QByteArray, QVariant> fields;
    const auto roles = model.roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        fields.insert(it.value(), model.data(model.index(row, 0), it.key()));
    return fields;
}

// Every field of a desk row, each with a value of its own.
DeskRow full_desk_row() {
    // No field is left at its default, so a wrong role-to-field mapping shows up as a wrong value.
    DeskRow row;
    row.kind = QStringLiteral("caller");
    row.name = QStringLiteral("Sales");
    row.count_text = QStringLiteral("5 callers waiting");
    row.waiting = 5;
    row.call_id = QStringLiteral("w2");
    row.caller = QStringLiteral("Unknown");
    row.waited = QStringLiteral("0:03");
    row.position = 2;
    row.team_text = QStringLiteral("Bo is away");
    row.has_team = true;
    return row;
}

// Checks that each row type exposes one role per field, named like the field.
TEST(ListModel, RolesAreTheFieldNames) {
    DeskRows desk;
    desk.replace({DeskRow{}, full_desk_row()});
    ASSERT_EQ(desk.rowCount(), 2);
    const auto second = row_at(desk, 1);
    // A desk row has ten fields, so ten roles.
    EXPECT_EQ(second.size(), 10);
    EXPECT_EQ(second["kind"], QStringLiteral("caller"));
    EXPECT_EQ(second["name"], QStringLiteral("Sales"));
    EXPECT_EQ(second["count_text"], QStringLiteral("5 callers waiting"));
    EXPECT_EQ(second["waiting"], 5);
    EXPECT_EQ(second["call_id"], QStringLiteral("w2"));
    EXPECT_EQ(second["caller"], QStringLiteral("Unknown"));
    EXPECT_EQ(second["waited"], QStringLiteral("0:03"));
    EXPECT_EQ(second["position"], 2);
    EXPECT_EQ(second["team_text"], QStringLiteral("Bo is away"));
    EXPECT_EQ(second["has_team"], true);

    auto recent = make_model<RecentRow>({{"c9", "missed", "+44 123", "Yesterday", false}});
    const auto call = row_at(*recent, 0);
    // A recent row has five fields, so five roles.
    EXPECT_EQ(call.size(), 5);
    EXPECT_EQ(call["call_id"], QStringLiteral("c9"));
    EXPECT_EQ(call["outcome"], QStringLiteral("missed"));
    EXPECT_EQ(call["party"], QStringLiteral("+44 123"));
    EXPECT_EQ(call["when"], QStringLiteral("Yesterday"));
    EXPECT_EQ(call["inbound"], false);

    auto found = make_model<FoundRow>({{"dial:+1555", "+1 555 · 2 calls", "Ann"}});
    const auto hit = row_at(*found, 0);
    EXPECT_EQ(hit.size(), 3);
    EXPECT_EQ(hit["key"], QStringLiteral("dial:+1555"));
    EXPECT_EQ(hit["detail"], QStringLiteral("+1 555 · 2 calls"));
    EXPECT_EQ(hit["title"], QStringLiteral("Ann"));
    // FoundRow has three roles, and the model also reports its row count through a count property.
    EXPECT_EQ(found->property("count"), 1);
}

// A model holds its rows unchanged, and any row, role or field index outside its range gives an
// invalid QVariant.
TEST(ListModel, RowsAreKeptAsGivenAndOutOfRangeIsEmpty) {
    std::vector<FoundRow> rows{{"a", "", "A"}, {"b", "", "B"}};
    auto model = make_model<FoundRow>(rows);
    EXPECT_EQ(model->rows(), rows);
    // Only rows 0 and 1 exist, so index(2, 0) is out of range.
    EXPECT_FALSE(model->data(model->index(2, 0), Qt::UserRole).isValid());
    // FoundRow's three fields take three roles counted from Qt::UserRole, so UserRole + 3 is past
    // them.
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::UserRole + 3).isValid());
    // field is also checked directly on the row, below zero and one past the last field.
    EXPECT_FALSE(rows[0].field(-1).isValid());
    EXPECT_FALSE(rows[0].field(3).isValid());
}

// The kept lists change in place: the rows that differ from those at their
// places change, in runs, and rows come or go only at the end.
TEST(RowList, ReplacingChangesOnlyWhatDiffersAndEditsOnlyTheEnd) {
    // Builds recent rows that differ only by the given text, used both as call id and as party.
    const auto rows = [](std::initializer_list<const char*> parties) {
        std::vector<RecentRow> recent;
        for (const char* party : parties)
            recent.push_back({QString::fromLatin1(party), QString(), QString::fromLatin1(party),
                              QString(), false});
        return recent;
    };
    struct Case {
        const char* name;
        std::vector<RecentRow> before, after;
        std::vector<std::pair<int, int>> changed; // first and last row of each run
        std::pair<int, int> inserted, removed;    // {-1, -1}: none
    };
    const std::pair<int, int> none{-1, -1};
    // Example "longer": a,b becomes a,x,c,d; row 1 differs, so it changes as the run {1,1}, and
    // rows 2 to 3 are inserted.
    const std::vector<Case> cases = {
        {"the same rows", rows({"a", "b", "c"}), rows({"a", "b", "c"}), {}, none, none},
        {"two runs",
         rows({"a", "b", "c", "d", "e"}),
         rows({"x", "b", "y", "z", "e"}),
         {{0, 0}, {2, 3}},
         none,
         none},
        {"longer", rows({"a", "b"}), rows({"a", "x", "c", "d"}), {{1, 1}}, {2, 3}, none},
        {"shorter", rows({"a", "b", "c"}), rows({"x"}), {{0, 0}}, none, {1, 2}},
        {"emptied", rows({"a", "b"}), {}, {}, none, {0, 1}},
        {"filled", {}, rows({"a"}), {}, {0, 0}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentRows list;
        // The rows before are loaded first, and the spies are attached afterwards so they see only
        // the second replace.
        list.replace(c.before);
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
        // A reset would redraw everything, so it must never be used.
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        // count_changed comes from the common RowModel base.
        QSignalSpy count(&list, &RowModel::count_changed);
        list.replace(c.after);
        EXPECT_EQ(list.rows(), c.after);
        EXPECT_EQ(reset.count(), 0);
        // One dataChanged signal per run of differing rows, its top-left and bottom-right indices
        // giving the run's first and last row.
        ASSERT_EQ(changed.count(), static_cast<int>(c.changed.size()));
        for (std::size_t i = 0; i < c.changed.size(); ++i) {
            EXPECT_EQ(changed[int(i)][0].toModelIndex().row(), c.changed[i].first);
            EXPECT_EQ(changed[int(i)][1].toModelIndex().row(), c.changed[i].second);
        }
        // rowsInserted and rowsRemoved carry the parent, the first row and the last row, so
        // arguments 1 and 2 give the range.
        const auto range = [](const QSignalSpy& spy) {
            return spy.isEmpty() ? std::pair{-1, -1}
                                 : std::pair{spy[0][1].toInt(), spy[0][2].toInt()};
        };
        EXPECT_EQ(range(inserted), c.inserted);
        EXPECT_EQ(range(removed), c.removed);
        // The count notifies once when the length changes and not at all when it stays the same.
        EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
        EXPECT_EQ(list.property("count").toInt(), static_cast<int>(c.after.size()));
    }
}

// The window edits one desk model in place rather than handing out a new one.
TEST(DeskRows, TheWindowKeepsOneListAndHandsTheViewTheRowsByRole) {
    AppWindow w;
    auto* model = w.property("desk_rows").value<QAbstractItemModel*>();
    ASSERT_NE(model, nullptr);
    const std::vector<DeskRow> rows{DeskRow{}, full_desk_row()};
    w.set_desk_rows(rows);
    // After set_desk_rows the property still gives the same model pointer.
    EXPECT_EQ(w.property("desk_rows").value<QAbstractItemModel*>(), model);
    EXPECT_EQ(w.desk_rows().rows(), rows);
    const auto second = row_at(*model, 1);
    EXPECT_EQ(second["kind"], QStringLiteral("caller"));
    EXPECT_EQ(second["caller"], QStringLiteral("Unknown"));
    EXPECT_EQ(second["position"], 2);
    // An empty vector clears the kept model's rows.
    w.set_desk_rows({});
    EXPECT_EQ(model->rowCount(), 0);
}

// desk_widest holds one department row with the longest name and one caller row chosen by its
// wait.
TEST(DeskRows, TheWidestHeaderAndCallerAreKeptApart) {
    AppWindow w;
    const std::vector<CallerRow> callers{{"w1", "A very long caller name", "0:42", 1},
                                         {"w2", "Bo", "1:02:03", 2}};
    // Departments are passed to view::desk_rows, which turns them into desk rows; only the middle
    // department has callers.
    w.set_desk_rows(view::desk_rows({{"Sales", "", {}, "", 0, false},
                                     {"Customer Accounts and Billing", "", callers, "", 2, false},
                                     {"Support", "", {}, "", 12, false}}));
    const auto& widest = w.desk_widest().rows();
    ASSERT_EQ(widest.size(), 2u);
    EXPECT_EQ(widest[0].kind, QStringLiteral("department"));
    EXPECT_EQ(widest[0].name, QStringLiteral("Customer Accounts and Billing"));
    // The caller's text is clipped; only the wait counts.
    EXPECT_EQ(widest[1].kind, QStringLiteral("caller"));
    // w2 waits "1:02:03", longer than the "0:42" of the caller with the long name.
    EXPECT_EQ(widest[1].call_id, QStringLiteral("w2"));
    w.set_desk_rows({});
    // With no desk rows, no widest rows remain.
    EXPECT_TRUE(w.desk_widest().rows().empty());
}

// The recent model is also kept: it shows the given calls and is the same object afterwards.
TEST(RecentRows, FollowTheRecentList) {
    AppWindow w;
    auto* model = w.property("recent_rows").value<QAbstractItemModel*>();
    const std::vector<RecentRow> calls{{"c1", "3:05", "Ann", "09:12", true},
                                       {"c2", "missed", "Bo", "Yesterday", false}};
    w.set_recent_rows(calls);
    EXPECT_EQ(w.recent_rows().rows(), calls);
    EXPECT_EQ(w.property("recent_rows").value<QAbstractItemModel*>(), model);
    w.set_recent_rows({});
    EXPECT_TRUE(w.recent_rows().rows().empty());
}

// recent_widest picks out the calls whose texts are widest.
TEST(RecentRows, TheWidestCallsAreKeptApart) {
    AppWindow w;
    const std::vector<RecentRow> calls{{"c1", "3:05", "Ann", "09:12", true},
                                       {"c2", "1:02:03", "Customer Accounts", "Yesterday", false},
                                       {"c3", "no answer after a long ring", "Bo", "3 Mar", true},
                                       {"c4", "0:10", "Cy", "3 Mar", true}};
    w.set_recent_rows(calls);
    // In this data c3 has the longest outcome and the longest of both texts together, while c2 has
    // the longest party, so c3 comes first and then c2.
    std::vector<QString> ids;
    for (const RecentRow& row : w.recent_widest().rows())
        ids.push_back(row.call_id);
    // Both texts together, then the widest of each where another row.
    EXPECT_EQ(ids, (std::vector<QString>{"c3", "c2"}));
    w.set_recent_rows({});
    EXPECT_TRUE(w.recent_widest().rows().empty());
}

// The departments, the head of the recent calls, then the calls: each row
// with its own fields, and every role typed in every row.
TEST(DeskList, JoinsTheDepartmentsAndTheRecentCallsWithTheHeadBetween) {
    // Two desk rows and two recent calls give the joined list its departments, head and calls.
    AppWindow w;
    DeskRow sales;
    sales.kind = QStringLiteral("department");
    sales.name = QStringLiteral("Sales");
    w.set_desk_rows({sales, full_desk_row()});
    w.set_recent_rows({{"c1", "3:05", "Ann", "09:12", true}, {"c2", "missed", "Bo", "", false}});
    auto& list = *w.property("desk_list").value<QAbstractItemModel*>();
    // 2 desk rows, then 1 head, then 2 calls.
    ASSERT_EQ(list.rowCount(), 2 + 1 + 2);
    std::vector<QString> kinds;
    for (int i = 0; i < list.rowCount(); ++i)
        kinds.push_back(row_at(list, i)["kind"].toString());
    EXPECT_EQ(kinds,
              (std::vector<QString>{"department", "caller", "recent_head", "recent", "recent"}));
    EXPECT_EQ(row_at(list, 0)["name"], QStringLiteral("Sales"));
    EXPECT_EQ(row_at(list, 1)["call_id"], full_desk_row().call_id);
    const auto call = row_at(list, 4);
    EXPECT_EQ(call["call_id"], QStringLiteral("c2"));
    EXPECT_EQ(call["outcome"], QStringLiteral("missed"));
    EXPECT_EQ(call["party"], QStringLiteral("Bo"));
    EXPECT_EQ(call["inbound"], false);
    // Every role is present in every row with a fixed type, so a recent row still has an int
    // position.
    EXPECT_EQ(call["position"].metaType(), QMetaType::fromType<int>());
    // Likewise a department row has a bool inbound and the head row a string party.
    EXPECT_EQ(row_at(list, 0)["inbound"].metaType(), QMetaType::fromType<bool>());
    EXPECT_EQ(row_at(list, 2)["party"].metaType(), QMetaType::fromType<QString>());
    // Row 5 is one past the last row and gives nothing.
    EXPECT_FALSE(list.data(list.index(5, 0), Qt::UserRole).isValid());
}

// A change of either list reaches the view at its place in the joined list.
TEST(DeskList, PassesEachChangeOnAtItsPlace) {
    // Checks that the joined list reports edits of either source at their offset in the joined
    // rows.
    AppWindow w;
    const auto recent = [](std::initializer_list<const char*> ids) {
        std::vector<RecentRow> rows;
        for (const char* id : ids)
            rows.push_back({QString::fromLatin1(id), "0:10", "P", "09:00", true});
        return rows;
    };
    // Desk rows that are all alike, so a longer list differs only by rows added at its end.
    const auto departments = [](int n) {
        DeskRow foot;
        foot.kind = QStringLiteral("foot");
        return std::vector<DeskRow>(static_cast<size_t>(n), foot);
    };
    w.set_desk_rows(departments(2));
    w.set_recent_rows(recent({"a", "b"}));
    // Starts as rows 0 and 1 for departments, 2 for the head, and 3 and 4 for calls a and b.
    auto& list = *w.property("desk_list").value<QAbstractItemModel*>();
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    // The joined list is itself a RowModel and has count_changed.
    QSignalSpy count(static_cast<RowModel*>(&list), &RowModel::count_changed);
    // takeFirst consumes a signal, so later counts cover only newer signals; dataChanged gives a
    // valid index, while inserts and removes give an invalid parent and then two row numbers.
    const auto range = [](QSignalSpy& spy) {
        const auto args = spy.takeFirst();
        if (args[0].canConvert<QModelIndex>() && args[0].toModelIndex().isValid())
            return std::pair{args[0].toModelIndex().row(), args[1].toModelIndex().row()};
        return std::pair{args[1].toInt(), args[2].toInt()};
    };
    // A call on top: each row takes the one before it, one more at the end.
    w.set_recent_rows(recent({"z", "a", "b"}));
    // Recent rows 0 and 1 now differ, shifted by the two department rows and the head to joined
    // rows 3 and 4, and recent row 2 comes in as joined row 5.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(range(changed), (std::pair{3, 4}));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(range(inserted), (std::pair{5, 5}));
    EXPECT_EQ(list.rowCount(), 2 + 1 + 3);
    EXPECT_EQ(row_at(list, 5)["call_id"], QStringLiteral("b"));
    // A department row more puts everything after it one further.
    w.set_desk_rows(departments(3));
    // Only desk row 2 is new, since the rows are identical, so the joined list gains row 2 and the
    // head moves to row 3.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(range(inserted), (std::pair{2, 2}));
    EXPECT_EQ(row_at(list, 3)["kind"], QStringLiteral("recent_head"));
    EXPECT_EQ(row_at(list, 4)["call_id"], QStringLiteral("z"));
    // The calls now start at joined row 4; z stays, and a and b go as joined rows 5 to 6.
    w.set_recent_rows(recent({"z"}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(range(removed), (std::pair{5, 6}));
    // Each of the three edits changed the length, so count_changed fired three times.
    EXPECT_EQ(count.count(), 3);
    EXPECT_EQ(list.rowCount(), 3 + 1 + 1);
}

// Reading a row by index: get() holds what the
// roles hold, by the same names, and nothing for a row that is not there.
TEST(ListModel, GetGivesARowsFieldsByNameAndNothingPastTheEnds) {
    // get is checked on a model made by make_model and on a DeskRows list.
    auto found = make_model<FoundRow>({{"w1", "", "Ann"}, {"dial:+1555", "+1 555", "Unknown"}});
    DeskRows desk;
    desk.replace({full_desk_row()});
    // Both are read through the RowModel base, where get and count are declared.
    for (const RowModel* model :
         {static_cast<RowModel*>(found.get()), static_cast<RowModel*>(&desk)}) {
        for (int row = 0; row < model->count(); ++row) {
            const QVariantMap got = model->get(row);
            const auto roles = row_at(*model, row);
            // get holds exactly the fields the roles hold, under the role names as keys.
            ASSERT_EQ(got.size(), roles.size());
            for (auto it = roles.begin(); it != roles.end(); ++it)
                EXPECT_EQ(got.value(QString::fromLatin1(it.key())), it.value()) << it.key().data();
        }
        // Rows before the first, at the count and past it all give an empty map.
        for (int outside : {-1, model->count(), model->count() + 1})
            EXPECT_TRUE(model->get(outside).isEmpty()) << outside;
    }
    EXPECT_EQ(desk.get(0).value(QStringLiteral("team_text")), QStringLiteral("Bo is away"));
    // The markup reaches it by name.
    QVariantMap second;
    // get is found by name through the meta-object, as the markup calls it.
    ASSERT_TRUE(QMetaObject::invokeMethod(found.get(), "get", Q_RETURN_ARG(QVariantMap, second),
                                          Q_ARG(int, 1)));
    EXPECT_EQ(second.value(QStringLiteral("title")), QStringLiteral("Unknown"));
}

// What a handler saw.
struct Seen {
    // How many times the handler ran and the last string it received, left empty for callbacks
    // without one.
    int calls = 0;
    QString argument;
};

// One callback slot: its invokable name, whether it takes a string, and how to install a handler
// that records into a Seen.
struct CallbackCase {
    const char* name;
    bool has_argument;
    std::function<void(AppWindow&, Seen&)> install;
};

// Takes a pointer to an AppWindow member that registers a handler with no arguments, and installs
// one that counts its calls.
template <class Slot> std::function<void(AppWindow&, Seen&)> plain(Slot slot) {
    return [slot](AppWindow& w, Seen& seen) {
        (w.*slot)([&seen] { ++seen.calls; });
    };
}

// As plain, for a handler that receives a string and records it.
template <class Slot> std::function<void(AppWindow&, Seen&)> text(Slot slot) {
    return [slot](AppWindow& w, Seen& seen) {
        (w.*slot)([&seen](const QString& argument) {
            ++seen.calls;
            seen.argument = argument;
        });
    };
}

// All 16 callback slots, each with its invokable name and installer.
const std::vector<CallbackCase> callbacks = {
    {"accept", false, plain(&AppWindow::on_accept)},
    {"decline", true, text(&AppWindow::on_decline)},
    {"hang_up", false, plain(&AppWindow::on_hang_up)},
    {"toggle_mute", false, plain(&AppWindow::on_toggle_mute)},
    {"call_back", true, text(&AppWindow::on_call_back)},
    {"send_key", true, text(&AppWindow::on_send_key)},
    {"im_back", false, plain(&AppWindow::on_im_back)},
    {"take", true, text(&AppWindow::on_take)},
    {"sign_out", false, plain(&AppWindow::on_sign_out)},
    {"end_shift", false, plain(&AppWindow::on_end_shift)},
    {"open_dialpad", false, plain(&AppWindow::on_open_dialpad)},
    {"close_dialpad", false, plain(&AppWindow::on_close_dialpad)},
    {"dial_key", true, text(&AppWindow::on_dial_key)},
    {"next_line", false, plain(&AppWindow::on_next_line)},
    {"pair", true, text(&AppWindow::on_pair)},
    {"quit", false, plain(&AppWindow::on_quit)},
};

// Raises a callback the way the markup does, through the meta-object.
bool raise(AppWindow& w, const CallbackCase& c, const QString& argument) {
    // Callbacks with an argument are invoked with one QString; the rest with none.
    if (c.has_argument)
        return QMetaObject::invokeMethod(&w, c.name, Q_ARG(QString, argument));
    return QMetaObject::invokeMethod(&w, c.name);
}

// The count guards against a slot being added without a table entry.
TEST(AppWindow, EachCallbackReachesOnlyItsOwnLatestHandler) {
    EXPECT_EQ(callbacks.size(), 16u);
    for (const auto& c : callbacks) {
        SCOPED_TRACE(c.name);
        AppWindow w;
        // Without a handler nothing happens.
        ASSERT_TRUE(raise(w, c, QStringLiteral("7")));

        // Installing twice must leave only the second handler in place.
        Seen replaced, latest;
        c.install(w, replaced);
        c.install(w, latest);
        // The string is passed only to callbacks that take one, so the others must see an empty
        // argument.
        ASSERT_TRUE(raise(w, c, QStringLiteral("WITH_CUSTOMER")));
        EXPECT_EQ(replaced.calls, 0);
        EXPECT_EQ(latest.calls, 1);
        EXPECT_EQ(latest.argument, c.has_argument ? QStringLiteral("WITH_CUSTOMER") : QString());

        // No other callback reaches this handler.
        for (const auto& other : callbacks) {
            // Raising every other callback must leave this handler's count unchanged.
            if (&other != &c) {
                ASSERT_TRUE(raise(w, other, QStringLiteral("x")));
            }
        }
        EXPECT_EQ(latest.calls, 1);
    }
}

// The running handler installs a new one for the same callback, which must neither crash nor run
// at once.
TEST(AppWindow, AHandlerMayReplaceItselfWhileRunning) {
    AppWindow w;
    int first = 0, second = 0;
    w.on_accept([&] {
        ++first;
        w.on_accept([&] { ++second; });
    });
    // The first accept runs the first handler, which swaps itself out; the second runs its
    // replacement.
    w.accept();
    w.accept();
    // Each handler ran exactly once, so the replacement did not run during the call that installed
    // it.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
