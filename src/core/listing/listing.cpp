/*
 * Sorts the records in place, then moves them into a listing marked as successful.
 */
#include "core/listing/listing.h"

#include "core/listing/name_order.h"

namespace qvl {

Listing<FileInfo> ordered_listing(std::vector<FileInfo> records)
{
    sort_file_infos(records);
    Listing<FileInfo> listing;
    listing.ok = true;
    listing.rows = std::move(records);
    return listing;
}

} // namespace qvl
