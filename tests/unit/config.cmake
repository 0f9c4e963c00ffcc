vantaro_unit_test(config_assets_test config_assets_test.cpp LIBS PkgConfig::SODIUM)
