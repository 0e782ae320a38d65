# Read by ctest after the discovered GoogleTest cases (TEST_INCLUDE_FILES of
# tests/ and of tests/e2e/daemon/; a name not defined yet is passed over):
# labels "waits" the cases whose time goes on the pauses the fan
# protocol and the daemon's timers demand (the unlocked retry loop, the 5 s
# look, take-backs counted over minutes, the twelve-second request limit, the
# install and uninstall time limits, curve ticks, watch periods, the hand-back's
# retries to its deadline, the wake's five seconds). They reach
# no code the other cases leave out; the sanitizer suite leaves them to the
# g++ suite (ctest -LE waits). Each keeps its program's label, which ctest -L
# selects by (the ThreadSanitizer step still runs the daemon's).
set(fanhelper_waiting_cases
    "e2e_daemon|KeptSettings.ASleepHandsTheFansBackAndTheWakeAppliesTheirSettingsAgain"
    "e2e_daemon|KeptSettings.AFanTheSystemTookBackIsEngagedAgainAndOneSetElsewhereIsLeftAlone"
    "e2e_daemon|DaemonServer.AnIncompleteRequestIsAnsweredTwelveSecondsAfterTheAccept"
    "e2e_daemon|Sessions.WatchSendsTheStatusOnTimeAndWhenAFanChanges"
    "e2e_daemon|CliClient.HeldPrintsTheDaemonsReply"
    "e2e_daemon|CliClient.WatchShowsABlockPerEventUntilCtrlC"
    "e2e_daemon|Crossings.ADeadSessionsLeaseDoesNotComeBackAfterASleep"
    "e2e_daemon|DaemonHandBack.AStopThatCannotReturnAFanExitsWithStatus75AndKeepsTheRecord"
    "e2e_daemon|DaemonHandBack.ASleepWithAFanThatCannotGoBackIsAcknowledgedAndLogged"
    "e2e_daemon|Profiles.APowerSourceNoticedDuringSleepIsAppliedAfterTheWake"
    "e2e_daemon|Profiles.ASessionEndingDuringSleepLeavesItsFanToTheProfileForTheWake"
    "e2e_daemon|DaemonHandBack.ACurvesFailSafeIsRetriedUntilWritesWorkAgain"
    "e2e_daemon|ThermalGuard.HeavyPressureHandsBackTheFansBelowFullAndCalmAppliesThemAgain"
    "e2e_daemon|History.EventsTellATakeBackAFailsafeTheGuardAndASleepInOrderWithTheirCauses"
    "e2e_daemon|History.ASessionsCommandsAndAFanSetElsewhereAreToldWithWhoAndWhy"
    "e2e_daemon|History.TheFileKeepsTheHistoryThroughARestartAndABadOneIsIgnored"
    "e2e_install|Uninstall.AsksAutoThenPerfOffWithTheirTimeLimitsBeforeTheBootout"
    "e2e_install|Install.ADaemonThatNeverAnswersReportsBothLaunchctlResults"
    "e2e_install|ClientTimeLimits.UninstallWaitsFiveSecondsForPerfOff"
    "e2e_install|ClientTimeLimits.InstallWaitsTwoSecondsForEachPing")
foreach(entry IN LISTS fanhelper_waiting_cases)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 case)
    # Started first: on a machine with few cores the long waits then overlap
    # the quick cases instead of ending the run alone.
    set_tests_properties("${case}" PROPERTIES LABELS "${program};waits" COST 1000)
endforeach()
