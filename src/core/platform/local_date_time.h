#pragma once
// LocalDateTime: a modification time as the platform layer reads it and the listings
// carry it.

// A calendar date and time of day in local time, to the microsecond, without a zone.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};
