/*
 * Fills each answer record declared in records.h from a parsed JSON value. Every read_value
 * overload chains a json::Fields reader over the record's camelCase keys, each bound to its
 * snake_case member, and returns that reader's status. A nested record or list member, such as
 * DeskView's agent or departments, has its own overload here.
 */
#include "records.h"

using json::Fields;

Status read_value(const json::Value& v, Me& out) {
    return Fields(v, "Me")
        .required("name", out.name)
        .required("status", out.status)
        .required("online", out.online)
        .status();
}

// All three keys are defaulted, so an object that leaves one out keeps that member's initializer;
// each flag starts true.
Status read_value(const json::Value& v, Privacy& out) {
    return Fields(v, "Privacy")
        .defaulted("allowDecline", out.allow_decline)
        .defaulted("allowCallBack", out.allow_call_back)
        .defaulted("allowDialPad", out.allow_dial_pad)
        .status();
}

Status read_value(const json::Value& v, Line& out) {
    return Fields(v, "Line")
        .required("id", out.id)
        .required("e164", out.e164)
        .optional("label", out.label)
        .status();
}

// Unlike RecentCall, a waiting caller's callId is defaulted rather than required, so a missing key
// leaves call_id with the value it already holds.
Status read_value(const json::Value& v, WaitingCaller& out) {
    return Fields(v, "WaitingCaller")
        .defaulted("callId", out.call_id)
        .required("position", out.position)
        .optional("from", out.from)
        .optional("name", out.name)
        .required("since", out.since)
        .status();
}

Status read_value(const json::Value& v, Mate& out) {
    return Fields(v, "Mate")
        .required("ref", out.ref)
        .required("name", out.name)
        .required("status", out.status)
        .required("online", out.online)
        .status();
}

// team is optional while callers is defaulted. An absent team stays none, which records.h tells
// apart from an empty list meaning nobody else takes calls here.
Status read_value(const json::Value& v, Department& out) {
    return Fields(v, "Department")
        .required("id", out.id)
        .required("name", out.name)
        .required("waiting", out.waiting)
        .optional("oldestSince", out.oldest_since)
        .defaulted("callers", out.callers)
        .optional("team", out.team)
        .status();
}

Status read_value(const json::Value& v, Today& out) {
    return Fields(v, "Today")
        .required("answered", out.answered)
        .required("missed", out.missed)
        .defaulted("declined", out.declined)
        .required("talkSec", out.talk_sec)
        .status();
}

Status read_value(const json::Value& v, RecentCall& out) {
    return Fields(v, "RecentCall")
        .required("callId", out.call_id)
        .required("direction", out.direction)
        .optional("number", out.number)
        .optional("name", out.name)
        .optional("at", out.at)
        .optional("seconds", out.seconds)
        .optional("result", out.result)
        .status();
}

// Of the desk view's members, only business is optional, and privacy and lines are defaulted. The
// agent, departments, today and recent keys are required.
Status read_value(const json::Value& v, DeskView& out) {
    return Fields(v, "DeskView")
        .required("agent", out.agent)
        .optional("business", out.business)
        .defaulted("privacy", out.privacy)
        .defaulted("lines", out.lines)
        .required("departments", out.departments)
        .required("today", out.today)
        .required("recent", out.recent)
        .status();
}

Status read_value(const json::Value& v, RoomToken& out) {
    return Fields(v, "RoomToken")
        .required("url", out.url)
        .required("room", out.room)
        .required("token", out.token)
        .status();
}

Status read_value(const json::Value& v, OnShift& out) {
    return Fields(v, "OnShift").required("name", out.name).required("since", out.since).status();
}

Status read_value(const json::Value& v, StationView& out) {
    return Fields(v, "StationView")
        .required("name", out.name)
        .optional("business", out.business)
        .optional("onShift", out.on_shift)
        .status();
}

// calls is required and counted, while every other member of a hit except number may be missing.
Status read_value(const json::Value& v, Found& out) {
    return Fields(v, "Found")
        .required("number", out.number)
        .optional("name", out.name)
        .optional("label", out.label)
        .optional("callId", out.call_id)
        .optional("at", out.at)
        .required("calls", out.calls)
        .status();
}

// Repeats::LaterCounts makes a key given twice take its later member. The defaulted kind keeps the
// "PERSONAL" initializer when the key is absent.
Status read_value(const json::Value& v, Tokens& out) {
    return Fields(v, "Tokens", Fields::Repeats::LaterCounts)
        .required("deviceId", out.device_id)
        .defaulted("kind", out.kind)
        .required("accessToken", out.access_token)
        .required("expiresIn", out.expires_in)
        .required("refreshToken", out.refresh_token)
        .status();
}
