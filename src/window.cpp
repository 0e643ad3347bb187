/*
 * Implements the window object that the program writes and the screens read. Each setter stores
 * its value and raises its change signal only when the value differs, and each callback the
 * screens raise runs a copy of the handler set for it. The row types list their fields once, in
 * tables the models use for both role names and values. The department rows and the recent calls
 * each live in a list that lasts as long as the window; setting either also picks the few rows
 * with the widest texts for the markup to measure. DeskList joins both lists, with a head row
 * between them, and re-raises their signals with row numbers shifted.
 */
#include "window.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <algorithm>
#include <optional>

namespace {

// The signal goes out only after the store, so a listener that reads the property sees the new
// value. An equal value raises nothing, so repeated writes of the same text leave bindings alone.
template <class T, class Signal>
void assign(T& member, const T& value, AppWindow* self, Signal changed) {
    if (member == value)
        return;
    member = value;
    Q_EMIT(self->*changed)();
}

// The unique_ptr owns the model. Marking it CppOwnership keeps the QML engine from deleting it
// after a property has handed it to the markup.
template <class Model> std::unique_ptr<Model> kept_list() {
    auto model = std::make_unique<Model>();
    QQmlEngine::setObjectOwnership(model.get(), QQmlEngine::CppOwnership);
    return model;
}

} // namespace

using fields::named;

// A field's place in this table is its role: index i is Qt::UserRole + i. DeskList matches these
// names against DeskRow's, and only call_id appears in both.
const std::vector<Field<RecentRow>>& RecentRow::fields() {
    static const std::vector<Field<RecentRow>> table{
        named<&RecentRow::call_id>("call_id"), named<&RecentRow::outcome>("outcome"),
        named<&RecentRow::party>("party"),     named<&RecentRow::when>("when"),
        named<&RecentRow::inbound>("inbound"),
    };
    return table;
}

// As for the other row types, the order here fixes each field's role number in the FoundModel that
// shows these rows.
const std::vector<Field<FoundRow>>& FoundRow::fields() {
    static const std::vector<Field<FoundRow>> table{
        named<&FoundRow::key>("key"),
        named<&FoundRow::detail>("detail"),
        named<&FoundRow::title>("title"),
    };
    return table;
}

// All ten members are listed whatever the kind. A row of one kind reads the other kinds' fields at
// their defaults, such as empty text or 0.
const std::vector<Field<DeskRow>>& DeskRow::fields() {
    static const std::vector<Field<DeskRow>> table{
        named<&DeskRow::kind>("kind"),
        named<&DeskRow::name>("name"),
        named<&DeskRow::count_text>("count_text"),
        named<&DeskRow::waiting>("waiting"),
        named<&DeskRow::call_id>("call_id"),
        named<&DeskRow::caller>("caller"),
        named<&DeskRow::waited>("waited"),
        named<&DeskRow::position>("position"),
        named<&DeskRow::team_text>("team_text"),
        named<&DeskRow::has_team>("has_team"),
    };
    return table;
}

namespace {

// The header and the caller row whose texts are widest in the window's font:
// what sets the list's least width. The caller's own text is clipped, so
// only its wait counts.
std::vector<DeskRow> widest(const std::vector<DeskRow>& rows) {
    // Without a GUI application there is no font: the longest text wins.
    const std::optional<QFontMetricsF> metrics =
        qGuiApp ? std::optional(QFontMetricsF(QGuiApplication::font())) : std::nullopt;
    // A cache for one call only: a text that repeats, such as several callers with the same wait,
    // is measured once.
    QHash<QString, qreal> widths;
    const auto width = [&](const QString& text) {
        auto at = widths.find(text);
        if (at == widths.end())
            at = widths.insert(text,
                               metrics ? metrics->horizontalAdvance(text) : qreal(text.size()));
        return at.value();
    };
    const DeskRow* header = nullptr;
    const DeskRow* caller = nullptr;
    // The widths start at -1, so the first row of each kind is taken even when all its texts are
    // empty and measure 0.
    qreal header_width = -1;
    qreal caller_width = -1;
    for (const DeskRow& row : rows) {
        if (row.kind == QLatin1String("department")) {
            // A header is measured by its name and its count together. For example, 80 + 20 = 100
            // beats a header at 90 + 5 = 95.
            const qreal w = width(row.name) + width(row.count_text);
            // The comparison is strictly greater, so among rows of equal width the first one
            // stays.
            if (w > header_width) {
                header_width = w;
                header = &row;
            }
        } else if (row.kind == QLatin1String("caller")) {
            const qreal w = width(row.waited);
            if (w > caller_width) {
                caller_width = w;
                caller = &row;
            }
        }
    }
    // Holds at most two copies, the header first. It is empty when the list has no header or
    // caller row, for example only foot rows.
    std::vector<DeskRow> found;
    for (const DeskRow* row : {header, caller})
        if (row)
            found.push_back(*row);
    return found;
}

} // namespace

// The widths of the recent calls' texts, kept from one list to the next: a
// new call on top measures only its own texts.
struct RecentWidths {
    // Kept between calls in AppWindow's recent_widths_. Each text field has its own hash because
    // each is measured at its own pixel size.
    QHash<QString, qreal> party, outcome;
};

namespace {

// The recent calls whose party and outcome together are widest in the
// window's font at their sizes, and those with the widest of each: the
// markup measures these few for the list's least width. The widths keep
// only the texts of these rows.
std::vector<RecentRow> widest(const std::vector<RecentRow>& rows, RecentWidths& known) {
    // An empty list also drops every kept width, so the next list measures all of its texts anew.
    if (rows.empty()) {
        known = {};
        return {};
    }
    std::optional<QFontMetricsF> party_metrics, outcome_metrics;
    if (qGuiApp) {
        QFont font = QGuiApplication::font();
        // The party texts are measured at 14 pixels and the outcomes at 13, both in the
        // application font. With no GUI application, both optionals stay empty and character
        // counts stand in.
        font.setPixelSize(14);
        party_metrics.emplace(font);
        font.setPixelSize(13);
        outcome_metrics.emplace(font);
    }
    // Only this list's texts go into now, and it then replaces known. Widths of texts no longer
    // shown are dropped, so the cache never holds more than the current list.
    RecentWidths now;
    const auto width = [](const std::optional<QFontMetricsF>& metrics,
                          const QHash<QString, qreal>& before, QHash<QString, qreal>& widths,
                          const QString& text) {
        // A text already seen in this list is reused, then one from the last list. Only a text new
        // to both is measured.
        auto at = widths.find(text);
        if (at != widths.end())
            return at.value();
        const auto was = before.find(text);
        const qreal w = was != before.end() ? was.value()
                        : metrics           ? metrics->horizontalAdvance(text)
                                            : qreal(text.size());
        widths.insert(text, w);
        return w;
    };
    // Indexes of the rows widest in both fields together, in party alone and in outcome alone.
    // They start at row 0 with width -1, so row 0 is taken first.
    std::size_t both = 0, party = 0, outcome = 0;
    qreal both_width = -1, party_width = -1, outcome_width = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qreal p = width(party_metrics, known.party, now.party, rows[i].party);
        const qreal o = width(outcome_metrics, known.outcome, now.outcome, rows[i].outcome);
        // Example: row A has party 100 and outcome 20, row B has party 60 and outcome 70. Both is
        // B (130 > 120), party is A and outcome is B, so found is B, then A.
        if (p + o > both_width) {
            both_width = p + o;
            both = i;
        }
        if (p > party_width) {
            party_width = p;
            party = i;
        }
        if (o > outcome_width) {
            outcome_width = o;
            outcome = i;
        }
    }
    known = std::move(now);
    // rows is not empty here, so rows[both] exists. Duplicates are dropped by comparing whole
    // rows, which leaves one to three rows.
    std::vector<RecentRow> found{rows[both]};
    for (std::size_t i : {party, outcome})
        if (std::none_of(found.begin(), found.end(),
                         [&](const RecentRow& r) { return r == rows[i]; }))
            found.push_back(rows[i]);
    return found;
}

} // namespace

// Roles are every DeskRow field in table order, then each RecentRow field whose name DeskRow
// lacks. A shared name becomes one role with both indexes. With the tables above, call_id is
// shared and there are 14 roles: ten desk roles, then outcome, party, when and inbound.
DeskList::DeskList(const DeskRows& desk, const RecentRows& recent) : desk_(desk), recent_(recent) {
    const auto& desk_fields = DeskRow::fields();
    for (int i = 0; i < static_cast<int>(desk_fields.size()); ++i)
        roles_.push_back({desk_fields[static_cast<size_t>(i)].name, i, -1});
    const auto& recent_fields = RecentRow::fields();
    for (int i = 0; i < static_cast<int>(recent_fields.size()); ++i) {
        const QByteArray& name = recent_fields[static_cast<size_t>(i)].name;
        auto same = std::find_if(roles_.begin(), roles_.end(),
                                 [&](const Role& role) { return role.name == name; });
        if (same != roles_.end())
            same->recent = i;
        else
            roles_.push_back({name, -1, i});
    }
    // Only references are kept, so both sources must outlive this list. AppWindow declares
    // desk_list_ after them, which keeps that order.
    follow(desk);
    follow(recent);
}

// Includes one row for the head of the recent calls, so the count is at least 1. For example, 3
// departments and 2 calls give 6 rows, with the head at row 3.
int DeskList::count() const {
    return desk_.count() + 1 + recent_.count();
}

// Any source other than the department list is taken for the recent calls. Their rows start after
// the departments and the head.
int DeskList::offset(const QAbstractItemModel* source) const {
    return source == &desk_ ? 0 : desk_.count() + 1;
}

// Row numbers are shifted by the offset taken when each signal arrives. The department count is
// therefore the one before the change, which is what the begin notifications need.
void DeskList::follow(const QAbstractItemModel& source) {
    const auto* from = &source;
    connect(from, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, from](const QModelIndex&, int first, int last) {
                beginInsertRows({}, offset(from) + first, offset(from) + last);
            });
    connect(from, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
    connect(from, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this, from](const QModelIndex&, int first, int last) {
                beginRemoveRows({}, offset(from) + first, offset(from) + last);
            });
    connect(from, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(from, &QAbstractItemModel::dataChanged, this,
            [this, from](const QModelIndex& top, const QModelIndex& bottom) {
                Q_EMIT dataChanged(index(offset(from) + top.row()),
                                   index(offset(from) + bottom.row()));
            });
    // The cast holds for both sources, which are RowModels. Either count changing changes this
    // list's count, which is their sum plus one.
    connect(static_cast<const RowModel*>(from), &RowModel::count_changed, this,
            &RowModel::count_changed);
}

// Roles map to roles_ by subtracting Qt::UserRole. Any other role, or a row out of range, reads as
// an empty QVariant.
QVariant DeskList::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    const int at = role - Qt::UserRole;
    if (!index.isValid() || index.parent().isValid() || row < 0 || row >= count() || at < 0 ||
        at >= static_cast<int>(roles_.size()))
        return {};
    const Role& field = roles_[static_cast<size_t>(at)];
    const int departments = desk_.count();
    // kind is made up here for the head and the recent rows, because RecentRow has no kind field
    // and the head has no row at all.
    if (row >= departments && field.name == "kind")
        return row == departments ? QStringLiteral("recent_head") : QStringLiteral("recent");
    // A field the row's type has not reads as that field of an empty row, so
    // every role keeps its type.
    const DeskRow* desk = row < departments ? &desk_.rows()[static_cast<size_t>(row)] : nullptr;
    // On the head row both pointers are null, so every role other than kind reads from an empty
    // row.
    const RecentRow* recent =
        row > departments ? &recent_.rows()[static_cast<size_t>(row - departments - 1)] : nullptr;
    // Example: "waiting" on a recent call has no recent field, so it reads DeskRow{} and gives int
    // 0. "call_id" reads the desk row on a department row and the recent row otherwise.
    if (field.desk >= 0 && (desk || field.recent < 0))
        return (desk ? *desk : DeskRow{}).field(field.desk);
    return (recent ? *recent : RecentRow{}).field(field.recent);
}

// Built through data(), so the map matches what a view sees, including the made-up kind.
QVariantMap DeskList::get(int row) const {
    QVariantMap values;
    if (row < 0 || row >= count())
        return values;
    for (int i = 0; i < static_cast<int>(roles_.size()); ++i)
        values.insert(QString::fromLatin1(roles_[static_cast<size_t>(i)].name),
                      data(this->index(row), Qt::UserRole + i));
    return values;
}

// Uses the same Qt::UserRole + i numbering that data() undoes.
QHash<int, QByteArray> DeskList::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < static_cast<int>(roles_.size()); ++i)
        names.insert(Qt::UserRole + i, roles_[static_cast<size_t>(i)].name);
    return names;
}

// Members are built in declaration order, so both lists exist before desk_list_ takes references
// to them. desk_list_ is destroyed before them, and its connections go with it.
AppWindow::AppWindow(QObject* parent)
    : QObject(parent), desk_rows_(kept_list<DeskRows>()), desk_widest_(kept_list<DeskRows>()),
      recent_rows_(kept_list<RecentRows>()), recent_widest_(kept_list<RecentRows>()),
      desk_list_(std::make_unique<DeskList>(*desk_rows_, *recent_rows_)),
      recent_widths_(std::make_unique<RecentWidths>()) {
    QQmlEngine::setObjectOwnership(desk_list_.get(), QQmlEngine::CppOwnership);
}

// Defined here because RecentWidths is complete only in this file, and the unique_ptr needs the
// full type to delete it.
AppWindow::~AppWindow() = default;

void AppWindow::set_screen(const QString& value) {
    assign(screen_, value, this, &AppWindow::screen_changed);
}
void AppWindow::set_pairing_busy(bool value) {
    assign(pairing_busy_, value, this, &AppWindow::pairing_busy_changed);
}
void AppWindow::set_pairing_message(const QString& value) {
    assign(pairing_message_, value, this, &AppWindow::pairing_message_changed);
}
void AppWindow::set_pairing_note(const QString& value) {
    assign(pairing_note_, value, this, &AppWindow::pairing_note_changed);
}
void AppWindow::set_station_name(const QString& value) {
    assign(station_name_, value, this, &AppWindow::station_name_changed);
}
void AppWindow::set_business_name(const QString& value) {
    assign(business_name_, value, this, &AppWindow::business_name_changed);
}
void AppWindow::set_agent_status(const QString& value) {
    assign(agent_status_, value, this, &AppWindow::agent_status_changed);
}
void AppWindow::set_status_label(const QString& value) {
    assign(status_label_, value, this, &AppWindow::status_label_changed);
}
void AppWindow::set_connected(bool value) {
    assign(connected_, value, this, &AppWindow::connected_changed);
}
void AppWindow::set_date_line(const QString& value) {
    assign(date_line_, value, this, &AppWindow::date_line_changed);
}
void AppWindow::set_day_part(const QString& value) {
    assign(day_part_, value, this, &AppWindow::day_part_changed);
}
void AppWindow::set_greeting(const QString& value) {
    assign(greeting_, value, this, &AppWindow::greeting_changed);
}
void AppWindow::set_summary(const QString& value) {
    assign(summary_, value, this, &AppWindow::summary_changed);
}
void AppWindow::set_notice(const QString& value) {
    assign(notice_, value, this, &AppWindow::notice_changed);
}
void AppWindow::set_notice_action(const QString& value) {
    assign(notice_action_, value, this, &AppWindow::notice_action_changed);
}
void AppWindow::set_load_notice(const QString& value) {
    assign(load_notice_, value, this, &AppWindow::load_notice_changed);
}
void AppWindow::set_vault_notice(const QString& value) {
    assign(vault_notice_, value, this, &AppWindow::vault_notice_changed);
}
void AppWindow::set_join_notice(const QString& value) {
    assign(join_notice_, value, this, &AppWindow::join_notice_changed);
}
void AppWindow::set_can_dial(bool value) {
    assign(can_dial_, value, this, &AppWindow::can_dial_changed);
}
// The widest rows are taken before rows is moved from. No equality check is needed here, because
// replace raises nothing for rows that are equal.
void AppWindow::set_desk_rows(std::vector<DeskRow> rows) {
    desk_widest_->replace(widest(rows));
    desk_rows_->replace(std::move(rows));
}
void AppWindow::set_recent_rows(std::vector<RecentRow> rows) {
    // An unchanged list skips the measuring and leaves the kept widths as they are.
    if (rows == recent_rows_->rows())
        return;
    recent_widest_->replace(widest(rows, *recent_widths_));
    recent_rows_->replace(std::move(rows));
}
void AppWindow::set_can_call_back(bool value) {
    assign(can_call_back_, value, this, &AppWindow::can_call_back_changed);
}
void AppWindow::set_on_shift(bool value) {
    assign(on_shift_, value, this, &AppWindow::on_shift_changed);
}
void AppWindow::set_shift_text(const QString& value) {
    assign(shift_text_, value, this, &AppWindow::shift_text_changed);
}
void AppWindow::set_caller_name(const QString& value) {
    assign(caller_name_, value, this, &AppWindow::caller_name_changed);
}
void AppWindow::set_caller_number(const QString& value) {
    assign(caller_number_, value, this, &AppWindow::caller_number_changed);
}
void AppWindow::set_caller_label(const QString& value) {
    assign(caller_label_, value, this, &AppWindow::caller_label_changed);
}
void AppWindow::set_caller_detail(const QString& value) {
    assign(caller_detail_, value, this, &AppWindow::caller_detail_changed);
}
void AppWindow::set_call_department(const QString& value) {
    assign(call_department_, value, this, &AppWindow::call_department_changed);
}
void AppWindow::set_can_decline(bool value) {
    assign(can_decline_, value, this, &AppWindow::can_decline_changed);
}
void AppWindow::set_declining(bool value) {
    assign(declining_, value, this, &AppWindow::declining_changed);
}
void AppWindow::set_call_timer(const QString& value) {
    assign(call_timer_, value, this, &AppWindow::call_timer_changed);
}
void AppWindow::set_keypad_open(bool value) {
    assign(keypad_open_, value, this, &AppWindow::keypad_open_changed);
}
void AppWindow::set_muted(bool value) {
    assign(muted_, value, this, &AppWindow::muted_changed);
}
void AppWindow::set_recording(bool value) {
    assign(recording_, value, this, &AppWindow::recording_changed);
}
void AppWindow::set_sent_digits(const QString& value) {
    assign(sent_digits_, value, this, &AppWindow::sent_digits_changed);
}

void AppWindow::set_sound_notice(const QString& value) {
    assign(sound_notice_, value, this, &AppWindow::sound_notice_changed);
}
void AppWindow::set_queue_text(const QString& value) {
    assign(queue_text_, value, this, &AppWindow::queue_text_changed);
}
void AppWindow::set_dial_text(const QString& value) {
    assign(dial_text_, value, this, &AppWindow::dial_text_changed);
}
void AppWindow::set_dial_display(const QString& value) {
    assign(dial_display_, value, this, &AppWindow::dial_display_changed);
}
void AppWindow::set_dial_message(const QString& value) {
    assign(dial_message_, value, this, &AppWindow::dial_message_changed);
}
void AppWindow::set_dial_line(const QString& value) {
    assign(dial_line_, value, this, &AppWindow::dial_line_changed);
}
// shared_ptr compares pointers, so setting the same model raises nothing. The old model goes when
// its last owner drops it, through DeleteLater.
void AppWindow::set_search_results(std::shared_ptr<FoundModel> value) {
    assign(search_results_, value, this, &AppWindow::search_results_changed);
}
void AppWindow::set_agent_name(const QString& value) {
    assign(agent_name_, value, this, &AppWindow::agent_name_changed);
}
void AppWindow::set_activity_log(const QString& value) {
    assign(activity_log_, value, this, &AppWindow::activity_log_changed);
}

// Every callback below goes through run_handler, so a callback whose handler was never set does
// nothing.
void AppWindow::accept() {
    run_handler(accept_handler_);
}
void AppWindow::decline(const QString& reason) {
    run_handler(decline_handler_, reason);
}
void AppWindow::hang_up() {
    run_handler(hang_up_handler_);
}
void AppWindow::toggle_mute() {
    run_handler(toggle_mute_handler_);
}
void AppWindow::call_back(const QString& key) {
    run_handler(call_back_handler_, key);
}
void AppWindow::send_key(const QString& key) {
    run_handler(send_key_handler_, key);
}
void AppWindow::im_back() {
    run_handler(im_back_handler_);
}
void AppWindow::take(const QString& call_id) {
    run_handler(take_handler_, call_id);
}
void AppWindow::sign_out() {
    run_handler(sign_out_handler_);
}
void AppWindow::end_shift() {
    run_handler(end_shift_handler_);
}
void AppWindow::open_dialpad() {
    run_handler(open_dialpad_handler_);
}
void AppWindow::close_dialpad() {
    run_handler(close_dialpad_handler_);
}
void AppWindow::dial_key(const QString& key) {
    run_handler(dial_key_handler_, key);
}
void AppWindow::next_line() {
    run_handler(next_line_handler_);
}
void AppWindow::pair(const QString& code) {
    run_handler(pair_handler_, code);
}
void AppWindow::quit() {
    run_handler(quit_handler_);
}

// window_ is a QPointer, so it is null both when no window was set and after the window was
// destroyed; either way nothing is shown.
void AppWindow::show() {
    if (window_)
        window_->show();
}

void AppWindow::run_handler(const Handler& handler) {
    // A copy, so a handler that replaces itself finishes on its own code.
    if (auto run = handler)
        run();
}

// Copied for the same reason as the handler without an argument. An empty std::function tests
// false, so nothing runs.
void AppWindow::run_handler(const TextHandler& handler, const QString& argument) {
    if (auto run = handler)
        run(argument);
}
