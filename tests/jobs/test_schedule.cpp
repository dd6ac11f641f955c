/*
 * Feeds the schedule functions tables of inputs and expected results: normalizing a record, naming
 * a trigger, finding the next run and wording a moment relative to now. The rows are independent,
 * and the tests share only two small builders and one fixed current time. Day numbers start at
 * Monday as 0. The expected dates and weekday names follow from that fixed moment, so moving it
 * means working those rows out again.
 */
#include "jobs/jobschedule.h"

#include <gtest/gtest.h>

using namespace crv::jobs;

namespace {

// Wednesday 15 May 2024.
QDateTime at(int day, int h, int m, int s = 0, int month = 5)
{
    return wall_clock(QDate(2024, month, day), QTime(h, m, s));
}
const QDateTime kNow = at(15, 10, 0);

Json J(const char* text)
{
    return Json::parse(text);
}

}  // namespace

TEST(Schedule, NormalizeTable)
{
    // Each part of a time is clamped by itself, so 25:99 becomes 23:59, but a time without a colon
    // falls back to 02:00. Hours are cut to whole numbers and held within 1 to 168. In the mixed
    // day list, 4, "2", 2 and 3.7 are read as 4, 2, 2 and 3 and the rest is dropped; sorted
    // without repeats that leaves 2, 3, 4.
    const std::pair<const char*, const char*> cases[] = {
        {"null", R"({"repeat": "daily", "time": "02:00"})"},
        {"{}", R"({"repeat": "daily", "time": "02:00"})"},
        {R"({"repeat": "Hourly", "every_hours": "0"})", R"({"repeat": "hourly", "every_hours": 1})"},
        {R"({"repeat": "HOURLY", "every_hours": 500})", R"({"repeat": "hourly", "every_hours": 168})"},
        {R"({"repeat": "hourly", "every_hours": 2.9})", R"({"repeat": "hourly", "every_hours": 2})"},
        {R"({"repeat": "hourly", "every_hours": "abc"})", R"({"repeat": "hourly", "every_hours": 1})"},
        {R"({"repeat": "monthly", "time": "7:5"})", R"({"repeat": "daily", "time": "07:05"})"},
        {R"({"repeat": " daily", "time": "25:99"})", R"({"repeat": "daily", "time": "23:59"})"},
        {R"({"repeat": "daily", "time": "12"})", R"({"repeat": "daily", "time": "02:00"})"},
        {R"({"repeat": "daily", "time": " 9:30:45 "})", R"({"repeat": "daily", "time": "09:30"})"},
        {R"({"repeat": "daily", "time": "-3:30"})", R"({"repeat": "daily", "time": "00:30"})"},
        {R"({"repeat": "daily", "time": 930})", R"({"repeat": "daily", "time": "02:00"})"},
        {R"({"repeat": "daily", "time": "10:30", "days": [1]})", R"({"repeat": "daily", "time": "10:30"})"},
        {R"({"repeat": "weekly", "time": "18:00", "days": [4, "2", 9, 2, null, -1, "x", 3.7]})",
         R"({"repeat": "weekly", "time": "18:00", "days": [2, 3, 4]})"},
        {R"({"repeat": "weekly", "days": []})", R"({"repeat": "weekly", "time": "02:00", "days": [0]})"},
        {R"({"repeat": "weekly", "every_hours": 3, "days": [0]})",
         R"({"repeat": "weekly", "time": "02:00", "days": [0]})"},
        {R"({"repeat": "weekly", "days": "135"})", R"({"repeat": "weekly", "time": "02:00", "days": [1, 3, 5]})"},
    };
    for (const auto& [in, want] : cases) {
        const Json got = normalize_schedule(J(in));
        // Comparing dumped text makes key order count as well as values; the expected text is
        // parsed first so that its spacing does not.
        EXPECT_EQ(got.dump(), J(want).dump()) << in;
    }
    // Key order follows the record, not the alphabet.
    EXPECT_EQ(normalize_schedule(J(R"({"days": [1], "time": "1:00", "repeat": "weekly"})")).begin().key(), "repeat");
    // Null stands for the defaults, but other values that are not objects, and days that are
    // neither a list nor text, have to throw.
    for (const char* bad :
         {"5", "true", "\"x\"", R"({"repeat": "weekly", "days": 3})", R"({"repeat": "weekly", "days": true})"})
        EXPECT_THROW(normalize_schedule(J(bad)), std::invalid_argument) << bad;
}

TEST(Schedule, TriggerLabels)
{
    // The label is built from a normalized record: an empty one reads as daily at 02:00, a weekly
    // one without days as Monday. The row with mode hourly and a daily record shows that the
    // record decides the words.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"change", "{}", "On file change"},
        {"manual", "{}", "Manual"},
        {"schedule", R"({"repeat": "hourly"})", "Every hour"},
        {"schedule", R"({"repeat": "hourly", "every_hours": 6})", "Every 6 hours"},
        {"schedule", "{}", "Daily at 02:00"},
        {"schedule", R"({"repeat": "weekly", "time": "08:15", "days": [0,1,2,3,4,5,6]})", "Every day at 08:15"},
        {"schedule", R"({"repeat": "weekly", "time": "07:30", "days": [4,3,2,1,0]})", "Weekdays at 07:30"},
        {"schedule", R"({"repeat": "weekly", "time": "10:00", "days": [6,5]})", "Sat, Sun at 10:00"},
        {"hourly", R"({"repeat": "daily", "time": "6:0"})", "Daily at 06:00"},
        {"schedule", R"({"repeat": "weekly"})", "Mon at 02:00"},
    };
    for (const auto& [mode, sched, want] : cases)
        EXPECT_EQ(trigger_label(mode, J(sched)).toStdString(), want) << sched;
}

TEST(Schedule, NextRunTable)
{
    // An empty last means the job never ran, and an empty want that no run is planned. The last
    // run on 30 May, later than the coming slot of 22 May, also plans nothing.
    struct Case {
        const char* mode;
        const char* schedule;
        const char* last;
        QDateTime now;
        std::optional<QDateTime> want;
    };
    // A last run at or after a slot settles it, so one at 02:00:10 moves a daily 02:00 to the
    // 16th. Without a last run, today's slot stays due though it has passed, but missed earlier
    // days are not made up. The late-evening rows pin the limit: at 23:30 the 00:30 slot is
    // exactly 23 hours old and still due, at 23:45 it is given up. Hourly jobs count from the last
    // run alone, so an old one yields a time already past.
    const Case cases[] = {
        {"manual", "{}", "", kNow, std::nullopt},
        {"change", R"({"repeat": "hourly"})", "", kNow, std::nullopt},
        {"schedule", R"({"repeat": "hourly", "every_hours": 3})", "", kNow, kNow},
        {"schedule", R"({"repeat": "hourly", "every_hours": 3})", "2024-05-15T08:30:00", kNow, at(15, 11, 30)},
        {"schedule", R"({"repeat": "hourly", "every_hours": 3})", "2024-05-13T08:30:00", kNow, at(13, 11, 30)},
        {"schedule", R"({"repeat": "hourly", "every_hours": 3})", "garbage", kNow, kNow},
        {"schedule", R"({"repeat": "daily", "time": "02:00"})", "", kNow, at(15, 2, 0)},
        {"schedule", R"({"repeat": "daily", "time": "02:00"})", "2024-05-15T02:00:10", kNow, at(16, 2, 0)},
        {"schedule", R"({"repeat": "daily", "time": "09:00"})", "2024-05-15T09:00:00", kNow, at(16, 9, 0)},
        {"schedule", R"({"repeat": "daily", "time": "12:00"})", "2024-05-14T12:00:05", kNow, at(15, 12, 0)},
        {"schedule", R"({"repeat": "daily", "time": "12:00"})", "2024-05-10T12:00:05", kNow, at(15, 12, 0)},
        {"schedule", R"({"repeat": "weekly", "time": "09:00", "days": [0]})", "", kNow, at(20, 9, 0)},
        {"schedule", R"({"repeat": "weekly", "time": "09:00", "days": [2]})", "", kNow, at(15, 9, 0)},
        {"schedule", R"({"repeat": "weekly", "time": "09:00", "days": [2]})", "2024-05-15T09:00:20", kNow,
         at(22, 9, 0)},
        {"schedule", R"({"repeat": "weekly", "time": "11:00", "days": [2, 4]})", "2024-05-14T11:00:00", kNow,
         at(15, 11, 0)},
        {"schedule", R"({"repeat": "weekly", "time": "09:00", "days": [2]})", "2024-05-30T00:00:00", kNow,
         std::nullopt},
        {"schedule", R"({"repeat": "daily", "time": "00:30"})", "2024-05-14T00:30:02", at(15, 23, 45), at(16, 0, 30)},
        {"schedule", R"({"repeat": "daily", "time": "00:30"})", "", at(15, 23, 45), at(16, 0, 30)},
        {"schedule", R"({"repeat": "daily", "time": "00:30"})", "2024-05-14T00:30:02", at(15, 23, 15), at(15, 0, 30)},
        {"schedule", R"({"repeat": "daily", "time": "00:30"})", "", at(15, 23, 30), at(15, 0, 30)},
        {"schedule", R"({"repeat": "weekly", "time": "00:30", "days": [2]})", "", at(15, 23, 45), at(22, 0, 30)},
    };
    for (const auto& c : cases) {
        const auto got = compute_next_run(c.mode, J(c.schedule), c.last, c.now);
        // This has to stop the test, since the lines below would otherwise read an expected time
        // that is not there.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.schedule << " " << c.last;
        if (got) {
            EXPECT_EQ(iso_text(*got).toStdString(), iso_text(*c.want).toStdString()) << c.schedule << " " << c.last;
        }
    }
}

TEST(Schedule, TimeLabels)
{
    // 09:59:01 is 59 seconds away and reads as now, while 10:01:00 is a full minute ahead and does
    // not. Minutes are rounded down, so 09:00:01 is 59 min ago. Weekday names hold for less than
    // seven days: 8 May 10:00:00 is exactly seven back and shows its date, one second later shows
    // Wed. The offset in the last row is dropped, not converted, so 18:30 stays 18:30.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"not a time", ""},
        {"2024-05-15T10:00:30", "now"},
        {"2024-05-15T09:59:01", "now"},
        {"2024-05-15T10:01:00", "today 10:01"},
        {"2024-05-15T18:30:00", "today 18:30"},
        {"2024-05-16T02:00:00", "tomorrow 02:00"},
        {"2024-05-15T09:15:00", "45 min ago"},
        {"2024-05-15T09:00:01", "59 min ago"},
        {"2024-05-15T09:00:00", "today 09:00"},
        {"2024-05-14T22:00:00", "yesterday 22:00"},
        {"2024-05-17T02:00:00", "Fri 02:00"},
        {"2024-05-10T08:00:00", "Fri 08:00"},
        {"2024-05-25T02:00:00", "May 25, 02:00"},
        {"2024-05-08T10:00:00", "May 08, 10:00"},
        {"2024-05-08T10:00:01", "Wed 10:00"},
        {"2024-05-22T10:00:00", "May 22, 10:00"},
        {"2024-05-15", "today 00:00"},
        {"2024-05-15 18:30:00.250000+02:00", "today 18:30"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(format_when(QString::fromLatin1(in), kNow).toStdString(), want) << in;
    EXPECT_EQ(format_when(std::optional<QDateTime>(), kNow).toStdString(), "");
    // An impossible month or hour is rejected, not carried over into the next year or day.
    EXPECT_FALSE(parse_iso("2024-13-01T00:00:00"));
    EXPECT_FALSE(parse_iso("2024-05-15T25:00:00"));
}
