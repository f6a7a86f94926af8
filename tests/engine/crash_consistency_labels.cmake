# Included by CTest after the engine tests are discovered.
set_tests_properties(CrashConsistencyTest.EveryEventWithCheckpointsAfterWrites
                     CrashConsistencyTest.JournalFullCheckpoint PROPERTIES LABELS "engine;slow")
set_tests_properties(PowerCutSweep.ThirdCutAfterTwoCutZeroWrites
                     PowerCutSweep.CheckpointAfterATornWrite PowerCutSweep.CutCheckpointThenCutOpen
                     PowerCutSweep.HalfNearlyFull PROPERTIES LABELS "engine;slow")
