#include "imaging/codecs/jpeg/jpeg_decompressor.h"

#include <algorithm>

namespace imaging::jpeg {

namespace {

// Progressive files may hold any number of scans, each one a full pass over
// the coefficients; a crafted file with thousands of them would take minutes.
constexpr int kMaxScans = 1000;

// Every scan walks all the blocks of its components. A picture may be walked
// this many times whatever its file holds, and more only as its data pays for
// it: real files carry data in every scan, crafted ones a few bytes that make
// each coefficient one bit finer (hundreds of scans over 16384 x 16384 in
// under 1 MB took minutes).
constexpr std::uint64_t kFreePasses = 16;
constexpr std::uint64_t kBlockVisitsPerByte = 64;

std::uint64_t blocks_of(const jpeg_component_info& component) {
    return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

// A progressive scan that gives no coefficient a bit it lacks changes nothing
// but still walks every block, so each scan must add; all scans together may
// walk the blocks only as often as the budget above allows, and there are at
// most kMaxScans.
void check_scan(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<ScanProgress*>(cinfo->progress);
    if (d->input_scan_number == progress->last_scan || d->comps_in_scan <= 0) return;
    progress->last_scan = d->input_scan_number;
    if (d->input_scan_number > kMaxScans) fail_with(cinfo, "file has too many progressive scans");
    if (!d->progressive_mode) return;
    std::uint64_t picture_blocks = 0;
    for (int c = 0; c < d->num_components; ++c) picture_blocks += blocks_of(d->comp_info[c]);
    bool adds = false;
    for (int i = 0; i < d->comps_in_scan; ++i) {
        progress->block_visits += blocks_of(*d->cur_comp_info[i]);
        int* known = progress->known_bit[d->cur_comp_info[i]->component_index];
        for (int k = std::max(d->Ss, 0); k <= std::min(d->Se, DCTSIZE2 - 1); ++k)
            if (d->Al < known[k]) {
                known[k] = d->Al;
                adds = true;
            }
    }
    if (!adds) fail_with(cinfo, "file has a progressive scan that adds nothing to the picture");
    const std::uint64_t budget =
        std::max(kFreePasses * picture_blocks, kBlockVisitsPerByte * std::uint64_t(progress->file_bytes));
    if (progress->block_visits > budget)
        fail_with(cinfo, "file has more progressive scans than its data can fill");
}

}  // namespace

Decompressor::Decompressor(std::size_t file_bytes) {
    progress_.file_bytes = file_bytes;
    progress_.pub.progress_monitor = check_scan;
    for (auto& component : progress_.known_bit)
        std::fill(std::begin(component), std::end(component), ScanProgress::kNoBits);
    cinfo().progress = &progress_.pub;
}

}  // namespace imaging::jpeg
