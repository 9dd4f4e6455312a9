#pragma once

#include "core/analysis/AnalysisTypes.h"


namespace tessivo
{

/** Fixed rule table that turns measured features and a track role into mix issues. */
class IssueDetector
{
public:
    /** Issues found in the features for the role, in rule order; the same inputs give the same list. */
    IssueList detect (const AudioFeatures& features, TrackRole role) const;
};

} // namespace tessivo
