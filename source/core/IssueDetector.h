#pragma once

#include "core/AnalysisTypes.h"

#include <vector>

namespace tessivo
{

/** Fixed rule table that turns measured features and a track role into mix issues. */
class IssueDetector
{
public:
    /** Issues found in the features for the role, in rule order; the same inputs give the same list. */
    std::vector<MixIssue> detect (const AudioFeatures& features, TrackRole role) const;
};

} // namespace tessivo
