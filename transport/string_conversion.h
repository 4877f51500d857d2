// How a transport writes floats and date-times as text: with the fixed forms (the default) or with
// the format settings of the system's default locale, captured when the transport is created.
#pragma once

namespace halvo {

enum TTolvaStringConversion { mwscLocale, mwscFixed };

}  // namespace halvo
