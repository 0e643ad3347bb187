#pragma once
// The one window as the program sees it: flat properties the async side
// writes (on the UI thread only), callbacks the screens raise, and the row
// types of its lists. Usable with or without the markup loaded.

#include "screen.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWindow>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

template <class Row> class ListModel;
class RowModel;
struct RecentWidths;

// One field of a row type: its role name and how its value is read. Each row
// type lists its fields once, in one table, and the models take both the role
// names and the values from it.
template <class Row> struct Field {
    QByteArray name;
    QVariant (*read)(const Row&);
};

namespace fields {

inline QVariant value_of(const QString& value) {
    return value;
}
inline QVariant value_of(int value) {
    return value;
}
inline QVariant value_of(bool value) {
    return value;
}
template <class> struct member_of;
template <class Row, class T> struct member_of<T Row::*> { using type = Row; };

// The field named `name` that reads the member.
template <auto Member> Field<typename member_of<decltype(Member)>::type> named(const char* name) {
    using Row = typename member_of<decltype(Member)>::type;
    return {name, [](const Row& row) {
                return value_of(row.*Member);
            }};
}

// The value of the row's field at `index`; nothing past the ends.
template <class Row> QVariant read(const Row& row, int index) {
    const auto& table = Row::fields();
    if (index < 0 || index >= static_cast<int>(table.size()))
        return {};
    return table[static_cast<std::size_t>(index)].read(row);
}

} // namespace fields

struct RecentRow {
    QString call_id;
    QString outcome;
    QString party;
    QString when;
    bool inbound = false;

    static const std::vector<Field<RecentRow>>& fields();
    QVariant field(int index) const { return fields::read(*this, index); }
    bool operator==(const RecentRow&) const = default;
};

struct FoundRow {
    QString key;
    QString detail;
    QString title;

    static const std::vector<Field<FoundRow>>& fields();
    QVariant field(int index) const { return fields::read(*this, index); }
    bool operator==(const FoundRow&) const = default;
};

// One row of the desk's flat list of departments: a department's header, one
// of its waiting callers, or its foot (the team note and the gap after it).
// Only the fields of its kind are set.
struct DeskRow {
    QString kind; // "department", "caller" or "foot"
    // The header's.
    QString name;
    QString count_text;
    int waiting = 0;
    // The caller's.
    QString call_id;
    QString caller;
    QString waited;
    int position = 0;
    // The foot's.
    QString team_text;
    bool has_team = false;

    static const std::vector<Field<DeskRow>>& fields();
    QVariant field(int index) const { return fields::read(*this, index); }
    bool operator==(const DeskRow&) const = default;
};

// A list that views show one element per row. Roles carry the row's field
// names.
class RowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY count_changed)

public:
    using QAbstractListModel::QAbstractListModel;
    virtual int count() const = 0;
    // One row's fields by name, empty past the end.
    Q_INVOKABLE virtual QVariantMap get(int row) const = 0;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : count();
    }

Q_SIGNALS:
    void count_changed();
};

// What both kinds of list share: rows read through their type's fields.
template <class Row> class RowsModel : public RowModel {
public:
    using RowModel::RowModel;
    const std::vector<Row>& rows() const { return rows_; }
    int count() const override { return static_cast<int>(rows_.size()); }

    QVariantMap get(int row) const override {
        QVariantMap values;
        if (row < 0 || row >= count())
            return values;
        for (const Field<Row>& f : Row::fields())
            values.insert(QString::fromLatin1(f.name), f.read(rows_[static_cast<size_t>(row)]));
        return values;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.parent().isValid() || index.row() >= count())
            return {};
        return rows_[static_cast<size_t>(index.row())].field(role - Qt::UserRole);
    }

    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        const auto& table = Row::fields();
        for (int i = 0; i < static_cast<int>(table.size()); ++i)
            names.insert(Qt::UserRole + i, table[static_cast<size_t>(i)].name);
        return names;
    }

protected:
    std::vector<Row> rows_;
};

// A list that is never edited: a new list replaces it whole.
template <class Row> class ListModel final : public RowsModel<Row> {
public:
    explicit ListModel(std::vector<Row> rows) { this->rows_ = std::move(rows); }
};

// One list that stays while its rows are replaced whole: a row that differs
// from the one at its place changes in place, and rows come or go at the end,
// so a view keeps the items it shows and makes only those it comes to show.
template <class Row> class RowList final : public RowsModel<Row> {
public:
    using RowsModel<Row>::RowsModel;

    void replace(std::vector<Row> rows) {
        auto& old = this->rows_;
        const int before = static_cast<int>(old.size());
        const int after = static_cast<int>(rows.size());
        const int kept = std::min(before, after);
        if (after < before) {
            this->beginRemoveRows({}, after, before - 1);
            old.resize(static_cast<size_t>(after));
            this->endRemoveRows();
        }
        // Changed rows in runs, one signal a run.
        int run = -1;
        for (int i = 0; i <= kept; ++i) {
            const bool changed =
                i < kept && !(old[static_cast<size_t>(i)] == rows[static_cast<size_t>(i)]);
            if (changed) {
                old[static_cast<size_t>(i)] = std::move(rows[static_cast<size_t>(i)]);
                if (run < 0)
                    run = i;
            } else if (run >= 0) {
                Q_EMIT this->dataChanged(this->index(run), this->index(i - 1));
                run = -1;
            }
        }
        if (after > before) {
            this->beginInsertRows({}, before, after - 1);
            old.insert(old.end(), std::make_move_iterator(rows.begin() + before),
                       std::make_move_iterator(rows.end()));
            this->endInsertRows();
        }
        if (after != before)
            Q_EMIT this->count_changed();
    }
};

using FoundModel = ListModel<FoundRow>;
using DeskRows = RowList<DeskRow>;
using RecentRows = RowList<RecentRow>;

// The desk's one scrolling list as its view shows it: the department rows,
// the head of the recent calls (kind "recent_head"), then the recent calls
// (kind "recent"), each with the fields of its own row type. It follows both
// lists as they change, so the view makes only the rows in sight, however
// long the history.
class DeskList final : public RowModel {
public:
    DeskList(const DeskRows& desk, const RecentRows& recent);
    int count() const override;
    QVariantMap get(int row) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Where a source's rows start in this list.
    int offset(const QAbstractItemModel* source) const;
    void follow(const QAbstractItemModel& source);

    const DeskRows& desk_;
    const RecentRows& recent_;
    // Each role's field in a department row and in a recent call; -1 where
    // that row type has none.
    struct Role {
        QByteArray name;
        int desk = -1;
        int recent = -1;
    };
    std::vector<Role> roles_;
};

// Views may still hold a model for the rest of the event that replaced it, so
// the last owner lets it go on the next turn of the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// A new shared list that owns the rows. UI thread only.
template <class Row> std::shared_ptr<ListModel<Row>> make_model(std::vector<Row> rows) {
    auto model = std::make_unique<ListModel<Row>>(std::move(rows));
    QQmlEngine::setObjectOwnership(model.get(), QQmlEngine::CppOwnership);
    return std::shared_ptr<ListModel<Row>>(model.release(), DeleteLater{});
}

class AppWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screen READ screen WRITE set_screen NOTIFY screen_changed)
    Q_PROPERTY(
        bool pairing_busy READ pairing_busy WRITE set_pairing_busy NOTIFY pairing_busy_changed)
    Q_PROPERTY(QString pairing_message READ pairing_message WRITE set_pairing_message NOTIFY
                   pairing_message_changed)
    Q_PROPERTY(
        QString pairing_note READ pairing_note WRITE set_pairing_note NOTIFY pairing_note_changed)
    Q_PROPERTY(
        QString station_name READ station_name WRITE set_station_name NOTIFY station_name_changed)
    Q_PROPERTY(QString business_name READ business_name WRITE set_business_name NOTIFY
                   business_name_changed)
    Q_PROPERTY(
        QString agent_status READ agent_status WRITE set_agent_status NOTIFY agent_status_changed)
    Q_PROPERTY(
        QString status_label READ status_label WRITE set_status_label NOTIFY status_label_changed)
    Q_PROPERTY(bool connected READ connected WRITE set_connected NOTIFY connected_changed)
    Q_PROPERTY(QString date_line READ date_line WRITE set_date_line NOTIFY date_line_changed)
    Q_PROPERTY(QString day_part READ day_part WRITE set_day_part NOTIFY day_part_changed)
    Q_PROPERTY(QString greeting READ greeting WRITE set_greeting NOTIFY greeting_changed)
    Q_PROPERTY(QString summary READ summary WRITE set_summary NOTIFY summary_changed)
    Q_PROPERTY(QString notice READ notice WRITE set_notice NOTIFY notice_changed)
    Q_PROPERTY(QString notice_action READ notice_action WRITE set_notice_action NOTIFY
                   notice_action_changed)
    // Why the desk answer could not be loaded, shown in the notice's place
    // with nothing to press (the desk tries again itself); empty while none.
    Q_PROPERTY(
        QString load_notice READ load_notice WRITE set_load_notice NOTIFY load_notice_changed)
    // Why the vault has not taken the newest credentials, on a line of its
    // own under the agent's notice (the desk tries again itself); empty while none.
    Q_PROPERTY(
        QString vault_notice READ vault_notice WRITE set_vault_notice NOTIFY vault_notice_changed)
    // Why the last call the service handed over could not be joined, shown
    // in the notice's place with nothing to press; empty while none.
    Q_PROPERTY(
        QString join_notice READ join_notice WRITE set_join_notice NOTIFY join_notice_changed)
    Q_PROPERTY(bool can_dial READ can_dial WRITE set_can_dial NOTIFY can_dial_changed)
    // The desk's lists: one list each for the window's life, its rows
    // replaced with every desk posting.
    Q_PROPERTY(QAbstractItemModel* desk_rows READ desk_rows_model CONSTANT)
    Q_PROPERTY(QAbstractItemModel* desk_widest READ desk_widest_model CONSTANT)
    Q_PROPERTY(QAbstractItemModel* recent_rows READ recent_rows_model CONSTANT)
    Q_PROPERTY(QAbstractItemModel* recent_widest READ recent_widest_model CONSTANT)
    // Both lists in one, as the desk's view shows them.
    Q_PROPERTY(QAbstractItemModel* desk_list READ desk_list_model CONSTANT)
    Q_PROPERTY(
        bool can_call_back READ can_call_back WRITE set_can_call_back NOTIFY can_call_back_changed)
    Q_PROPERTY(bool on_shift READ on_shift WRITE set_on_shift NOTIFY on_shift_changed)
    Q_PROPERTY(QString shift_text READ shift_text WRITE set_shift_text NOTIFY shift_text_changed)
    Q_PROPERTY(
        QString caller_name READ caller_name WRITE set_caller_name NOTIFY caller_name_changed)
    Q_PROPERTY(QString caller_number READ caller_number WRITE set_caller_number NOTIFY
                   caller_number_changed)
    Q_PROPERTY(
        QString caller_label READ caller_label WRITE set_caller_label NOTIFY caller_label_changed)
    Q_PROPERTY(QString caller_detail READ caller_detail WRITE set_caller_detail NOTIFY
                   caller_detail_changed)
    Q_PROPERTY(QString call_department READ call_department WRITE set_call_department NOTIFY
                   call_department_changed)
    Q_PROPERTY(bool can_decline READ can_decline WRITE set_can_decline NOTIFY can_decline_changed)
    // The call screens' own state, kept here so that it outlives a screen.
    // Only this object writes it: the markup asks through show_decline_reasons
    // and show_keypad, and the desk resets it with each ring and each join.
    Q_PROPERTY(bool declining READ declining NOTIFY declining_changed)
    Q_PROPERTY(QString call_timer READ call_timer WRITE set_call_timer NOTIFY call_timer_changed)
    Q_PROPERTY(bool keypad_open READ keypad_open NOTIFY keypad_open_changed)
    Q_PROPERTY(bool muted READ muted WRITE set_muted NOTIFY muted_changed)
    Q_PROPERTY(bool recording READ recording WRITE set_recording NOTIFY recording_changed)
    Q_PROPERTY(
        QString sent_digits READ sent_digits WRITE set_sent_digits NOTIFY sent_digits_changed)
    // Said on the in-call screen while the call has no sound; empty otherwise.
    Q_PROPERTY(
        QString sound_notice READ sound_notice WRITE set_sound_notice NOTIFY sound_notice_changed)
    Q_PROPERTY(QString queue_text READ queue_text WRITE set_queue_text NOTIFY queue_text_changed)
    Q_PROPERTY(QString dial_text READ dial_text WRITE set_dial_text NOTIFY dial_text_changed)
    Q_PROPERTY(
        QString dial_display READ dial_display WRITE set_dial_display NOTIFY dial_display_changed)
    Q_PROPERTY(
        QString dial_message READ dial_message WRITE set_dial_message NOTIFY dial_message_changed)
    Q_PROPERTY(QString dial_line READ dial_line WRITE set_dial_line NOTIFY dial_line_changed)
    Q_PROPERTY(
        QAbstractItemModel* search_results READ search_results_model NOTIFY search_results_changed)
    Q_PROPERTY(QString agent_name READ agent_name WRITE set_agent_name NOTIFY agent_name_changed)
    Q_PROPERTY(
        QString activity_log READ activity_log WRITE set_activity_log NOTIFY activity_log_changed)

public:
    using Handler = std::function<void()>;
    using TextHandler = std::function<void(const QString&)>;

    explicit AppWindow(QObject* parent = nullptr);
    ~AppWindow() override;

    const QString& screen() const { return screen_; }
    void set_screen(const QString& value);
    void set_screen(Screen value) { set_screen(screen_qtext(value)); }
    bool pairing_busy() const { return pairing_busy_; }
    void set_pairing_busy(bool value);
    const QString& pairing_message() const { return pairing_message_; }
    void set_pairing_message(const QString& value);
    const QString& pairing_note() const { return pairing_note_; }
    void set_pairing_note(const QString& value);
    const QString& station_name() const { return station_name_; }
    void set_station_name(const QString& value);
    const QString& business_name() const { return business_name_; }
    void set_business_name(const QString& value);
    const QString& agent_status() const { return agent_status_; }
    void set_agent_status(const QString& value);
    const QString& status_label() const { return status_label_; }
    void set_status_label(const QString& value);
    bool connected() const { return connected_; }
    void set_connected(bool value);
    const QString& date_line() const { return date_line_; }
    void set_date_line(const QString& value);
    const QString& day_part() const { return day_part_; }
    void set_day_part(const QString& value);
    const QString& greeting() const { return greeting_; }
    void set_greeting(const QString& value);
    const QString& summary() const { return summary_; }
    void set_summary(const QString& value);
    const QString& notice() const { return notice_; }
    void set_notice(const QString& value);
    const QString& notice_action() const { return notice_action_; }
    void set_notice_action(const QString& value);
    const QString& load_notice() const { return load_notice_; }
    void set_load_notice(const QString& value);
    const QString& vault_notice() const { return vault_notice_; }
    void set_vault_notice(const QString& value);
    const QString& join_notice() const { return join_notice_; }
    void set_join_notice(const QString& value);
    bool can_dial() const { return can_dial_; }
    void set_can_dial(bool value);
    const DeskRows& desk_rows() const { return *desk_rows_; }
    // The department list's rows, and with them the widest.
    void set_desk_rows(std::vector<DeskRow> rows);
    // The header and the caller row of the department list that need the
    // most width, as far as the window's font tells; the markup measures them.
    const DeskRows& desk_widest() const { return *desk_widest_; }
    const RecentRows& recent_rows() const { return *recent_rows_; }
    // The recent calls, and with them the widest.
    void set_recent_rows(std::vector<RecentRow> rows);
    // The recent calls whose texts need the most width, as far as the
    // window's font tells; the markup measures them.
    const RecentRows& recent_widest() const { return *recent_widest_; }
    const DeskList& desk_list() const { return *desk_list_; }
    bool can_call_back() const { return can_call_back_; }
    void set_can_call_back(bool value);
    bool on_shift() const { return on_shift_; }
    void set_on_shift(bool value);
    const QString& shift_text() const { return shift_text_; }
    void set_shift_text(const QString& value);
    const QString& caller_name() const { return caller_name_; }
    void set_caller_name(const QString& value);
    const QString& caller_number() const { return caller_number_; }
    void set_caller_number(const QString& value);
    const QString& caller_label() const { return caller_label_; }
    void set_caller_label(const QString& value);
    const QString& caller_detail() const { return caller_detail_; }
    void set_caller_detail(const QString& value);
    const QString& call_department() const { return call_department_; }
    void set_call_department(const QString& value);
    bool can_decline() const { return can_decline_; }
    void set_can_decline(bool value);
    bool declining() const { return declining_; }
    void set_declining(bool value);
    const QString& call_timer() const { return call_timer_; }
    void set_call_timer(const QString& value);
    bool keypad_open() const { return keypad_open_; }
    void set_keypad_open(bool value);
    bool muted() const { return muted_; }
    void set_muted(bool value);
    bool recording() const { return recording_; }
    void set_recording(bool value);
    const QString& sent_digits() const { return sent_digits_; }
    void set_sent_digits(const QString& value);
    const QString& sound_notice() const { return sound_notice_; }
    void set_sound_notice(const QString& value);
    const QString& queue_text() const { return queue_text_; }
    void set_queue_text(const QString& value);
    const QString& dial_text() const { return dial_text_; }
    void set_dial_text(const QString& value);
    const QString& dial_display() const { return dial_display_; }
    void set_dial_display(const QString& value);
    const QString& dial_message() const { return dial_message_; }
    void set_dial_message(const QString& value);
    const QString& dial_line() const { return dial_line_; }
    void set_dial_line(const QString& value);
    const std::shared_ptr<FoundModel>& search_results() const { return search_results_; }
    void set_search_results(std::shared_ptr<FoundModel> value);
    const QString& agent_name() const { return agent_name_; }
    void set_agent_name(const QString& value);
    const QString& activity_log() const { return activity_log_; }
    void set_activity_log(const QString& value);

    // One handler per callback; setting one replaces the last.
    void on_accept(Handler handler) { accept_handler_ = std::move(handler); }
    void on_decline(TextHandler handler) { decline_handler_ = std::move(handler); }
    void on_hang_up(Handler handler) { hang_up_handler_ = std::move(handler); }
    void on_toggle_mute(Handler handler) { toggle_mute_handler_ = std::move(handler); }
    void on_call_back(TextHandler handler) { call_back_handler_ = std::move(handler); }
    void on_send_key(TextHandler handler) { send_key_handler_ = std::move(handler); }
    void on_im_back(Handler handler) { im_back_handler_ = std::move(handler); }
    void on_take(TextHandler handler) { take_handler_ = std::move(handler); }
    void on_sign_out(Handler handler) { sign_out_handler_ = std::move(handler); }
    void on_end_shift(Handler handler) { end_shift_handler_ = std::move(handler); }
    void on_open_dialpad(Handler handler) { open_dialpad_handler_ = std::move(handler); }
    void on_close_dialpad(Handler handler) { close_dialpad_handler_ = std::move(handler); }
    void on_dial_key(TextHandler handler) { dial_key_handler_ = std::move(handler); }
    void on_next_line(Handler handler) { next_line_handler_ = std::move(handler); }
    void on_pair(TextHandler handler) { pair_handler_ = std::move(handler); }
    void on_quit(Handler handler) { quit_handler_ = std::move(handler); }

    // Raised by the screens. A callback without a handler does nothing.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline(const QString& reason);
    Q_INVOKABLE void hang_up();
    Q_INVOKABLE void toggle_mute();
    Q_INVOKABLE void call_back(const QString& key);
    Q_INVOKABLE void send_key(const QString& key);
    Q_INVOKABLE void im_back();
    Q_INVOKABLE void take(const QString& call_id);
    Q_INVOKABLE void sign_out();
    Q_INVOKABLE void end_shift();
    Q_INVOKABLE void open_dialpad();
    Q_INVOKABLE void close_dialpad();
    Q_INVOKABLE void dial_key(const QString& key);
    Q_INVOKABLE void next_line();
    Q_INVOKABLE void pair(const QString& code);
    Q_INVOKABLE void quit();

    // The call screens' own changes, which stay in the window: the ringing
    // card's decline reasons instead of Accept and Decline, and the in-call
    // panel's keypad.
    Q_INVOKABLE void show_decline_reasons(bool shown) { set_declining(shown); }
    Q_INVOKABLE void show_keypad(bool open) { set_keypad_open(open); }

    // The toolkit's window, when one is shown for this object.
    QWindow* window() const { return window_; }
    void set_window(QWindow* window) { window_ = window; }
    void show();

    // How often ui::bring_up ran; kept for tests, which often have no toolkit window to watch.
    int brought_up() const { return brought_up_; }
    void note_brought_up() { ++brought_up_; }

Q_SIGNALS:
    void screen_changed();
    void pairing_busy_changed();
    void pairing_message_changed();
    void pairing_note_changed();
    void station_name_changed();
    void business_name_changed();
    void agent_status_changed();
    void status_label_changed();
    void connected_changed();
    void date_line_changed();
    void day_part_changed();
    void greeting_changed();
    void summary_changed();
    void notice_changed();
    void notice_action_changed();
    void load_notice_changed();
    void vault_notice_changed();
    void join_notice_changed();
    void can_dial_changed();
    void can_call_back_changed();
    void on_shift_changed();
    void shift_text_changed();
    void caller_name_changed();
    void caller_number_changed();
    void caller_label_changed();
    void caller_detail_changed();
    void call_department_changed();
    void can_decline_changed();
    void declining_changed();
    void call_timer_changed();
    void keypad_open_changed();
    void muted_changed();
    void recording_changed();
    void sent_digits_changed();
    void sound_notice_changed();
    void queue_text_changed();
    void dial_text_changed();
    void dial_display_changed();
    void dial_message_changed();
    void dial_line_changed();
    void search_results_changed();
    void agent_name_changed();
    void activity_log_changed();

private:
    QAbstractItemModel* desk_rows_model() const { return desk_rows_.get(); }
    QAbstractItemModel* desk_widest_model() const { return desk_widest_.get(); }
    QAbstractItemModel* recent_rows_model() const { return recent_rows_.get(); }
    QAbstractItemModel* recent_widest_model() const { return recent_widest_.get(); }
    QAbstractItemModel* desk_list_model() const { return desk_list_.get(); }
    QAbstractItemModel* search_results_model() const { return search_results_.get(); }

    // Runs the handler, if one is set.
    void run_handler(const Handler& handler);
    void run_handler(const TextHandler& handler, const QString& argument);

    QString screen_{screen_qtext(Screen::Idle)};
    bool pairing_busy_ = false;
    QString pairing_message_;
    QString pairing_note_;
    QString station_name_;
    QString business_name_;
    QString agent_status_{QStringLiteral("OFFLINE")};
    QString status_label_;
    bool connected_ = false;
    QString date_line_;
    QString day_part_{QStringLiteral("morning")};
    QString greeting_{QStringLiteral("Hello")};
    QString summary_;
    QString notice_;
    QString notice_action_;
    QString load_notice_;
    QString vault_notice_;
    QString join_notice_;
    bool can_dial_ = false;
    std::unique_ptr<DeskRows> desk_rows_;
    std::unique_ptr<DeskRows> desk_widest_;
    std::unique_ptr<RecentRows> recent_rows_;
    std::unique_ptr<RecentRows> recent_widest_;
    std::unique_ptr<DeskList> desk_list_;
    std::unique_ptr<RecentWidths> recent_widths_;
    bool can_call_back_ = true;
    bool on_shift_ = false;
    QString shift_text_;
    QString caller_name_;
    QString caller_number_;
    QString caller_label_;
    QString caller_detail_;
    QString call_department_;
    bool can_decline_ = true;
    bool declining_ = false;
    QString call_timer_{QStringLiteral("00:00")};
    bool keypad_open_ = false;
    bool muted_ = false;
    bool recording_ = false;
    QString sent_digits_;
    QString sound_notice_;
    QString queue_text_;
    QString dial_text_;
    QString dial_display_;
    QString dial_message_;
    QString dial_line_;
    std::shared_ptr<FoundModel> search_results_ = make_model<FoundRow>({});
    QString agent_name_;
    QString activity_log_;

    Handler accept_handler_;
    TextHandler decline_handler_;
    Handler hang_up_handler_;
    Handler toggle_mute_handler_;
    TextHandler call_back_handler_;
    TextHandler send_key_handler_;
    Handler im_back_handler_;
    TextHandler take_handler_;
    Handler sign_out_handler_;
    Handler end_shift_handler_;
    Handler open_dialpad_handler_;
    Handler close_dialpad_handler_;
    TextHandler dial_key_handler_;
    Handler next_line_handler_;
    TextHandler pair_handler_;
    Handler quit_handler_;

    QPointer<QWindow> window_;
    int brought_up_ = 0;
};
