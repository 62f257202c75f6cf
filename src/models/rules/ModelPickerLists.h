#pragma once

#include "models/RoutingProfile.h"
#include "services/wire/RouteCategory.h"

#include <QStringList>

// The model ids the preferences offer for the default model and for each
// category. Ids compare exactly.
namespace qelt::pickers {

// The shortlist in its order, with the default model in front when the
// shortlist lacks it.
QStringList defaultPickerModels(const QStringList &shortlist, const QString &defaultModel);

// The built-in recommendations of `category`; the factory shortlist for a
// category without any.
QStringList recommended(RouteCategory category);

// The recommendations, then the shortlist ids not listed yet, with the
// category's model in `profile` in front when neither holds it.
QStringList pickerModels(RouteCategory category, const RoutingProfile &profile, const QStringList &shortlist);

} // namespace qelt::pickers
