#pragma once
// Listing: what listing one folder gives, a local folder and a folder on a server
// alike: its rows in listing order (folders first, then by name, as name_order.h
// orders them), or why the folder could not be read. The panels receive this and
// nothing else, whichever source their folder comes from.

#include <string>
#include <utility>
#include <vector>

#include "core/listing/file_info.h"

namespace qvl {

// `Row` is what the holder keeps of each entry: FileInfo records in the core, the
// panel's own small rows in the UI.
template <typename Row>
struct Listing {
    bool ok = false;
    std::vector<Row> rows;        // in listing order
    std::string error;            // why the folder could not be read, when not ok
    bool connection_lost = false; // remote only: the failure broke the connection
};

// A listing that worked, of `records` in the order the file system or server gave
// them: put in listing order.
Listing<FileInfo> ordered_listing(std::vector<FileInfo> records);

// A listing that failed.
template <typename Row>
Listing<Row> failed_listing(std::string error, bool connection_lost = false)
{
    Listing<Row> listing;
    listing.error = std::move(error);
    listing.connection_lost = connection_lost;
    return listing;
}

// `listing` with each of its rows made into a row of another kind, in the same order.
// `make_row` takes each row as an rvalue, so what it keeps (a name) is moved, not copied.
template <typename To, typename From, typename MakeRow>
Listing<To> convert_rows(Listing<From>&& listing, MakeRow&& make_row)
{
    Listing<To> converted;
    converted.ok = listing.ok;
    converted.error = std::move(listing.error);
    converted.connection_lost = listing.connection_lost;
    converted.rows.reserve(listing.rows.size());
    for (From& row : listing.rows)
        converted.rows.push_back(make_row(std::move(row)));
    listing.rows.clear();
    return converted;
}

} // namespace qvl
