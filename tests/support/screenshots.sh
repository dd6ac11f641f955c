#!/bin/sh
# Takes screenshots of the window (signed out, account, About and advanced pages; dark, light,
# right-to-left and a few languages, Korean; My Files as the first frame's shell draws it; the
# file page's list, grid, badges, menus, side pane, drop frame and dialogs, the preview card's
# steps and its full-screen preview; the Transfers page) with the QML test double behind it, under Xvfb when it is installed.
# Usage: tests/support/screenshots.sh [output folder]   (default: build/screenshots)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/screenshots}
mkdir -p "$out"
if [ ! -x "$root/build/tests/bin/qml_window_tests" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j3 --target qml_window_tests
fi
filter='Window.ASidebarEntryPickedInTheFirstFrameIsCarriedOut:ShellFiles.*:Window.EveryPageInBothThemesAndRightToLeft:Window.EveryLanguageShowsEveryPage:Window.ListShowsRowsSortsAndSays:Window.GridGeometryAndView:Window.ItemMenuSharingRollsBackARefusal:Window.BulkBarActsOnTheTickedRows:Window.SelectAllOfALargeFolderAndOneJobForItsDelete:Window.SidePaneShowsDetailsAndSettings:Window.EveryDialogAndPickerOpens:Window.TransfersPageShowsRowsAndActsOnThem:Window.VaultBannerAndLockedView:Window.VersionPillsAndFolderVersionSwitch:Window.DraggingRowsOntoAFolderMovesThem:Window.VaultUnlockDialogFromTheTrayAndTheFilePage:Window.VaultDialogsAndDownloadsFromTheFilePage:Window.KeyboardFocusRingsAndEndDateChipsInTheGrid:Window.PicturePreviewOverHttpsTrustsTheAppsBundle:Window.EncryptedPictureIsShownAndItsCopyHandedBack:Window.AdvancedPageLoadsSavesAndResets:Window.ShareForALimitedTimeShowsEndDates:Window.PreviewAndEditorLiveInTheSidePaneCard:Window.FilePageMenusAndEditorFollowTheTheme:Window.FilePagePreviewsEveryKind:FilePage.BadgesSitOnTheirRowsOnly:FilePage.NarrowHeaderShowsPasteAndNewAsIcons:FilePage.DashedFrameWhileFilesAreDraggedOver:FilePage.FooterDotsPulseWhileAPageLoads:Window.RightToLeftMirrorsTheSidebarAccountCardsAndMenus:Window.LegendsAndDatesFollowTheChosenLanguage:Window.TheLanguageListFitsTheWindowAndScrolls:Window.KoreanTextHasItsGlyphs:Window.AdvancedPageCardsHoldTheirLayoutInEveryLanguage:Window.FilePickerIsThemedAndTakesSeveralFiles:Window.RowsOfUnknownVaultStateOfferNoPlainRoad:Window.RowDatesAndSmallSizesFollowTheChosenLanguage:Window.SidebarEntriesFitInEveryLanguage:Window.ListHeaderTitlesStandOverTheirColumns:Window.SidePaneButtonsStayInsideThePane:Window.ArabicWordsAreDrawnJoined:Window.TransferRowsReadAndFitRightToLeft:Window.TwoWayTextsReadInTheChosenLanguage:PreviewRoad.*:FilesPane.*'
export CRV_QML_SHOT_DIR="$out" QT_QUICK_BACKEND=software QT_QUICK_CONTROLS_STYLE=Basic
if command -v xvfb-run >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$root/build/tests/bin/qml_window_tests" --gtest_filter="$filter"
else
  QT_QPA_PLATFORM=offscreen "$root/build/tests/bin/qml_window_tests" --gtest_filter="$filter"
fi
echo "Screenshots in $out"
