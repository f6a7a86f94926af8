# Included by CTest after the engine tests are discovered.
set_tests_properties(CrashConsistencyTest.EveryEventWithCheckpointsAfterWrites
                     CrashConsistencyTest.JournalFullCheckpoint PROPERTIES LABELS "engine;slow")
