// The shared database fixture with a query engine beside it, for the query engine tests.
#pragma once

#include "query/query_engine.h"
#include "support/database_fixture.h"

namespace vorn::query::testing {

class QueryFixture : public vorn::testing::DatabaseFixture {
 protected:
  QueryEngine engine_;
};

}  // namespace vorn::query::testing
