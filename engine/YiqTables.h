// YiqTables.h: the products channel * coefficient of the YIQ conversion for
// every byte value, internal to the engine.
//
// The subtracted terms are stored negated: a - b and a + (-b) are the same
// IEEE operation, so a sum of table entries taken in the order of ToYIQ
// (red term, plus green term, plus blue term) equals ToYIQ's value bit for
// bit; the engine's tests check every colour.
//
// Built on first use (thread-safe), read-only afterwards.
#ifndef FR_ENGINE_YIQTABLES_H
#define FR_ENGINE_YIQTABLES_H

namespace fr {
namespace engine {

struct YiqTables {
  double yi[3][256][2];  // [channel][value]: (y term, i term)
  double q[3][256];      // [channel][value]: q term
  double iq[3][256][2];  // [channel][value]: (i term, q term)
};

const YiqTables& yiqTables();

}  // namespace engine
}  // namespace fr

#endif  // FR_ENGINE_YIQTABLES_H
