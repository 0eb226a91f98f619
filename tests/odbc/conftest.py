# Fixtures live in plugin modules beside this file, one per area, so they can grow independently.
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

pytest_plugins = ["plugin_emulator", "plugin_driver", "plugin_s3", "plugin_azure", "plugin_testengine",
                  "plugin_oracle"]
