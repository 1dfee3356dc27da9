#pragma once
// Wanted-path placement: a scan started for one folder shows only what lies on the way to that folder
// and inside it (and the contents of the partition's lost folder). Each node gets a placement when
// the result model first takes it in, decided from its chain of ancestors.

#include <cstdint>
#include <string>
#include <vector>

namespace belkor {

enum class PlacementState : uint8_t {
    Unplaced = 0,    // not decided yet; the node may wait for its missing parent
    Excluded = 1,    // outside the wanted path: never linked into the view
    OnWantPath = 2,  // on the way to the wanted folder; linked
    Included = 3,    // inside the wanted folder or the lost folder, or no wanted path at all; linked
};

// A node's placement as ClassifyPlacement decides it.
struct Placement {
    PlacementState state = PlacementState::Unplaced;
    uint16_t matched = 0;        // OnWantPath: how many components the node's path has matched
    uint32_t missingParent = 0;  // Unplaced: the parent that is not live yet (0: none to wait for)
};

// The components of a wanted path: "\" and "/" separate, empty components are dropped, and the
// letters A to Z are lower-cased (other characters stay as they are).
std::vector<std::wstring> SplitWantedPath(const std::wstring& path);

// Lower-cases the letters A to Z only.
std::wstring LowerAsciiLetters(std::wstring text);

}  // namespace belkor
