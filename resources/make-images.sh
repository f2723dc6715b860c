#!/usr/bin/env bash
# Draws every picture of the window system into OUTDIR/img (PNG, named as the
# controls load them) with ImageMagick, and copies the notice texts and the
# font configuration next to them, so that OUTDIR is laid out like the
# bundle's resource folder.
#
#   make-images.sh SOURCE_DIR OUTDIR
#
# The look: page background RGB (44, 48, 51), accent (62, 184, 255), error
# (255, 102, 102). Sizes are those at which the controls show the pictures.
set -euo pipefail

SRC=${1:?source folder}
OUT=${2:?output folder}
IMG=$OUT/img
mkdir -p "$IMG" "$OUT/notice_eu_gdpr" "$OUT/fonts"

CONVERT=${CONVERT:-convert}

BG='rgb(44,48,51)'
BG_DARK='rgb(31,34,36)'
ROW='rgb(33,36,38)'
PANEL='rgb(52,58,62)'
ACCENT='rgb(62,184,255)'
ACCENT_OVER='rgb(94,198,255)'
ACCENT_PRESS='rgb(35,159,232)'
ACCENT_DIS='rgb(49,82,102)'
ERROR='rgb(255,102,102)'
GREY='rgb(85,94,102)'
GREY_OVER='rgb(105,116,125)'
GREY_PRESS='rgb(70,77,84)'
GREY_DIS='rgb(60,65,70)'
LIGHT='rgb(208,208,208)'
DIM='rgb(122,127,132)'

# png NAME WIDTH HEIGHT BACKGROUND [draw options...]
png() {
    local name=$1 w=$2 h=$3 bg=$4
    shift 4
    "$CONVERT" -size "${w}x${h}" "xc:$bg" "$@" "PNG32:$IMG/$name.png"
}

# sector CX CY RADIUS WIDTH FROM TO: a ring segment (angles in degrees,
# clockwise from 3 o'clock) as a filled path; stroked open arcs and polylines
# get spurious closing wedges from the rasteriser, so strokes are drawn as
# filled shapes or single line segments.
sector() {
    awk -v cx="$1" -v cy="$2" -v r="$3" -v w="$4" -v a0="$5" -v a1="$6" 'BEGIN {
        pi = atan2(0, -1); ro = r + w / 2; ri = r - w / 2
        if (a1 - a0 >= 360) a1 = a0 + 359.9
        s = a0 * pi / 180; e = a1 * pi / 180; large = (a1 - a0) > 180 ? 1 : 0
        printf "path '"'"'M %.2f,%.2f A %.2f,%.2f 0 %d,1 %.2f,%.2f L %.2f,%.2f A %.2f,%.2f 0 %d,0 %.2f,%.2f Z'"'"'",
            cx + ro * cos(s), cy + ro * sin(s), ro, ro, large, cx + ro * cos(e), cy + ro * sin(e),
            cx + ri * cos(e), cy + ri * sin(e), ri, ri, large, cx + ri * cos(s), cy + ri * sin(s)
    }'
}

# stroke "X,Y X,Y ...": one -draw "line" per segment of the polyline, one per
# output line (read them with mapfile).
stroke() {
    local prev="" point
    for point in $1; do
        [ -n "$prev" ] && printf '%s\n%s\n' -draw "line $prev $point"
        prev=$point
    done
}

# Button sets: NAME_nor, _over, _press (and _dis when asked).
# rounded_set NAME W H NOR OVER PRESS DIS|- RADIUS
rounded_set() {
    local name=$1 w=$2 h=$3 nor=$4 over=$5 press=$6 dis=$7 r=$8
    local shape="roundrectangle 0,0 $((w - 1)),$((h - 1)) $r,$r"
    png "${name}_nor" "$w" "$h" "$BG" -fill "$nor" -draw "$shape"
    png "${name}_over" "$w" "$h" "$BG" -fill "$over" -draw "$shape"
    png "${name}_press" "$w" "$h" "$BG" -fill "$press" -draw "$shape"
    if [ "$dis" != "-" ]; then
        png "${name}_dis" "$w" "$h" "$BG" -fill "$dis" -draw "$shape"
    fi
}

# icon_set NAME W H BACKGROUND "DRAW PRIMITIVE" STROKEWIDTH NOR OVER PRESS DIS|-
# One outline drawing in the colour of each state.
icon_set() {
    local name=$1 w=$2 h=$3 bg=$4 prim=$5 sw=$6 nor=$7 over=$8 press=$9 dis=${10}
    local state colour prims=() part
    IFS=';' read -r -a parts <<<"$prim"
    for part in "${parts[@]}"; do prims+=(-draw "$part"); done
    for state in nor over press dis; do
        case $state in
            nor) colour=$nor ;; over) colour=$over ;; press) colour=$press ;; dis) colour=$dis ;;
        esac
        [ "$colour" = "-" ] && continue
        png "${name}_$state" "$w" "$h" "$bg" -fill none -stroke "$colour" -strokewidth "$sw" \
            "${prims[@]}"
    done
}

# --- Backgrounds -------------------------------------------------------------
png bg_01 240 600 "$ROW" -fill "$BG_DARK" -draw "rectangle 0,0 239,119"
png bg_03 560 600 "$BG"
png listctrl_bg 240 420 "$ROW"
png line_00 240 2 "rgb(24,26,28)"
png line_01 240 2 "rgb(44,48,51)"
png line_02 348 2 "$GREY"
png line_03 348 2 "$GREY_DIS"
png line_04 348 2 "$ACCENT"
png loading_bg_1 38 38 none -fill "rgba(19,21,23,0.9)" -draw "roundrectangle 0,0 37,37 6,6"
png msg_dlg_default_bg_solid 390 166 "$PANEL" -fill none -stroke "$GREY" -draw "rectangle 0,0 389,165"
png msg_dlg_big_bg_solid 558 540 "$PANEL" -fill none -stroke "$GREY" -draw "rectangle 0,0 557,539"
png msg_dlg_big_bg 558 540 none -fill "$PANEL" -stroke "$GREY" -draw "roundrectangle 0,0 557,539 8,8"
png infor_popup 190 70 none -fill "$BG_DARK" -stroke "$GREY" -draw "roundrectangle 0,0 189,69 6,6"
png progress_bar_bg 440 4 "$GREY"
png scroll 3 30 none -fill "$DIM" -draw "roundrectangle 0,0 2,29 1,1"

# --- Drive list rows and its update button --------------------------------------
png list_default_nor 240 58 "$ROW"
png list_default_over 240 58 "rgb(40,44,47)"
png list_default_press 240 58 "rgb(27,30,32)"
png list_highlight_nor 240 58 "$PANEL" -fill "$ACCENT" -draw "rectangle 0,0 3,57"
png list_highlight_over 240 58 "rgb(58,64,69)" -fill "$ACCENT" -draw "rectangle 0,0 3,57"
png list_highlight_press 240 58 "rgb(46,51,55)" -fill "$ACCENT_PRESS" -draw "rectangle 0,0 3,57"
png bg_02_nor 240 58 "$BG_DARK" -fill "$GREY" -draw "rectangle 0,0 239,0"
png bg_02_over 240 58 "rgb(38,42,45)" -fill "$GREY" -draw "rectangle 0,0 239,0"
png bg_02_press 240 58 "rgb(24,26,28)" -fill "$GREY" -draw "rectangle 0,0 239,0"

# --- Push buttons --------------------------------------------------------------
rounded_set bt_01_default 170 40 "$GREY" "$GREY_OVER" "$GREY_PRESS" "$GREY_DIS" 4
rounded_set bt_01_highlight 170 40 "$ACCENT" "$ACCENT_OVER" "$ACCENT_PRESS" "$ACCENT_DIS" 4
rounded_set msg_dlg_left_btn 110 32 "$GREY" "$GREY_OVER" "$GREY_PRESS" "$GREY_DIS" 4
rounded_set msg_dlg_right_btn 110 32 "$ACCENT" "$ACCENT_OVER" "$ACCENT_PRESS" "$ACCENT_DIS" 4
icon_set progress_bt_bg 120 26 "$BG" "roundrectangle 1,1 118,24 4,4" 1 \
    "$ACCENT" "$ACCENT_OVER" "$ACCENT_PRESS" "$ACCENT_DIS"
rounded_set progress_bt 120 26 "$ACCENT" "$ACCENT_OVER" "$ACCENT_PRESS" - 4
png badge_01_nor 24 24 none -fill "$ACCENT" -draw "circle 11.5,11.5 11.5,1"
png badge_01_over 24 24 none -fill "$ACCENT_OVER" -draw "circle 11.5,11.5 11.5,1"
png badge_01_press 24 24 none -fill "$ACCENT_PRESS" -draw "circle 11.5,11.5 11.5,1"

icon_set bt_back 24 24 "$BG" "line 15,5 8,12;line 8,12 15,19" 2 "$LIGHT" "$ACCENT" "$ACCENT_PRESS" "$GREY_DIS"
icon_set bt_close 24 24 "$BG" "line 6,6 18,18;line 18,6 6,18" 2 "$LIGHT" "$ACCENT" "$ACCENT_PRESS" -
REFRESH_ARC=$(sector 9 9 6 2 -50 230)
png bt_gray_refresh_nor 18 18 "$BG" -fill "$DIM" -draw "$REFRESH_ARC" -draw "polygon 12,1 17,6 11,8"
png bt_gray_refresh_press 18 18 "$BG" -fill "$LIGHT" -draw "$REFRESH_ARC" -draw "polygon 12,1 17,6 11,8"

# Text buttons are 300 pixels wide and cropped to their label; the icon sits in
# the left inset.
for state in nor over press dis; do
    case $state in
        nor) c=$ACCENT ;; over) c=$ACCENT_OVER ;; press) c=$ACCENT_PRESS ;; dis) c=$ACCENT_DIS ;;
    esac
    png "bt_refresh_$state" 300 26 "$BG" -fill "$c" -draw "$(sector 13 13 7 2 -50 230)" \
        -draw "polygon 16,4 22,9 15,11"
    [ $state = dis ] && continue
    png "bt_add_fp_$state" 300 26 "$BG" -fill none -stroke "$c" -strokewidth 2 \
        -draw "circle 13,13 13,4" -draw "line 13,8 13,18" -draw "line 8,13 18,13"
    case $state in
        nor) c=$DIM ;; over) c=$LIGHT ;; press) c=$ACCENT ;;
    esac
    png "icon_edit_$state" 300 20 "$BG"
done
png bt_text_only_base 300 20 "$BG"
icon_set icon_del 14 14 "$BG" "line 3,3 11,11;line 11,3 3,11" 2 "$DIM" "$ERROR" "rgb(200,80,80)" -
icon_set icon_pencil 14 14 "$BG" "path 'M 2,12 L 4,8 L 10,2 L 12,4 L 6,10 Z'" 1 \
    "$DIM" "$LIGHT" "$ACCENT" "$GREY_DIS"

# --- Toggles ---------------------------------------------------------------------
EYE="path 'M 1,9 Q 9,1 17,9 Q 9,17 1,9 Z'"
for state in nor over press; do
    case $state in nor) c=$DIM ;; over) c=$LIGHT ;; press) c=$ACCENT ;; esac
    png "icon_eye_on_$state" 18 18 "$BG" -fill none -stroke "$c" -strokewidth 1.5 -draw "$EYE" \
        -fill "$c" -stroke none -draw "circle 9,9 9,6.5"
    png "icon_eye_off_$state" 18 18 "$BG" -fill none -stroke "$c" -strokewidth 1.5 -draw "$EYE" \
        -draw "line 3,15 15,3"
    png "icon_infor_$state" 26 37 "$BG" -fill none -stroke "$c" -strokewidth 1.5 \
        -draw "circle 13,18 13,8" -stroke none -fill "$c" -draw "rectangle 12,16 14,23" \
        -draw "rectangle 12,12 14,14"
done
png icon_infor_sel 26 37 "$BG" -fill "$ACCENT" -draw "circle 13,18 13,8" \
    -fill "$BG" -draw "rectangle 12,16 14,23" -draw "rectangle 12,12 14,14"
for state in nor over press dis; do
    case $state in
        nor) ring=$DIM dot=$ACCENT ;; over) ring=$LIGHT dot=$ACCENT_OVER ;;
        press) ring=$ACCENT dot=$ACCENT_PRESS ;; dis) ring=$GREY_DIS dot=$ACCENT_DIS ;;
    esac
    png "bt_radio_off_$state" 20 20 "$BG" -fill none -stroke "$ring" -strokewidth 1.5 \
        -draw "circle 9.5,9.5 9.5,2"
    png "bt_radio_on_$state" 20 20 "$BG" -fill none -stroke "$dot" -strokewidth 1.5 \
        -draw "circle 9.5,9.5 9.5,2" -stroke none -fill "$dot" -draw "circle 9.5,9.5 9.5,5.5"
done
for state in nor over press; do
    case $state in nor) c=$ACCENT ;; over) c=$ACCENT_OVER ;; press) c=$ACCENT_PRESS ;; esac
    png "bt_change_on_$state" 44 20 "$BG" -fill "$c" -draw "roundrectangle 0,0 43,19 4,4"
    png "bt_change_off_$state" 44 20 "$BG" -fill none -stroke "$c" -draw "roundrectangle 0,0 43,19 4,4"
done
png bt_change_disabled 44 20 "$BG" -fill none -stroke "$GREY_DIS" -draw "roundrectangle 0,0 43,19 4,4"
png icon_arrow_down_nor 14 14 "$BG" -fill none -stroke "$LIGHT" -strokewidth 2 -draw "line 2,5 7,10" -draw "line 7,10 12,5"
png icon_arrow_up_nor 14 14 "$BG" -fill none -stroke "$LIGHT" -strokewidth 2 -draw "line 2,10 7,5" -draw "line 7,5 12,10"

# Switch: a 60 x 26 pill whose knob slides from the left (off) to the right (on).
# switch_frame NAME POSITION(0..24 of 24)
switch_frame() {
    local name=$1 step=$2
    local x=$((13 + step * 34 / 24))
    local r=$((85 + (62 - 85) * step / 24)) g=$((94 + (184 - 94) * step / 24))
    local b=$((102 + (255 - 102) * step / 24))
    png "$name" 60 26 "$BG" -fill "rgb($r,$g,$b)" -draw "roundrectangle 0,0 59,25 12,12" \
        -fill white -draw "circle $x,12.5 $x,3.5"
}
switch_frame switch_off_to_on_base 0
switch_frame switch_on_to_off_base 24
for i in $(seq 0 24); do
    switch_frame "$(printf 'switch_off_to_on_%05d' "$i")" "$i"
    switch_frame "$(printf 'switch_on_to_off_%05d' "$i")" "$((24 - i))"
done

# --- Status icons and illustrations ------------------------------------------------
LOCK_BODY="roundrectangle 3,9 16,18 2,2"
png icon_lock 20 20 none -fill "$LIGHT" -draw "$(sector 9.5 9 4.5 2 180 360)" -draw "$LOCK_BODY"
png icon_unlock 20 20 none -fill "$ACCENT" -draw "$(sector 9.5 6 4.5 2 180 330)" -draw "$LOCK_BODY"
png icon_minilock 14 14 none -fill "$DIM" -draw "$(sector 6.5 6 3 1.5 180 360)" -draw "roundrectangle 2,6 11,13 1,1"
png icon_vertical_bar 1 14 "$GREY"
png icon_fingerprint_small 26 26 "$BG" -fill "$DIM" -draw "$(sector 13 13 8 1.5 180 360)" \
    -draw "$(sector 13 13 4.5 1.5 150 390)" -stroke "$DIM" -strokewidth 1.5 -draw "line 13,12 13,20"
png toast_icon_confirmation 20 20 none -fill "$ACCENT" -draw "circle 10,10 10,1" \
    -fill none -stroke white -strokewidth 2 -draw "line 5,10 9,14" -draw "line 9,14 15,6"
png toast_icon_error 20 20 none -fill "$ERROR" -draw "circle 10,10 10,1" \
    -fill none -stroke white -strokewidth 2 -draw "line 6,6 14,14" -draw "line 14,6 6,14"
png toast_icon_info 20 20 none -fill "$DIM" -draw "circle 10,10 10,1" \
    -fill white -draw "rectangle 9,8 11,15" -draw "rectangle 9,4 11,6"
png toast_icon_warning 20 20 none -fill "rgb(255,190,80)" -draw "polygon 10,1 19,18 1,18" \
    -fill "$BG_DARK" -draw "rectangle 9,6 11,12" -draw "rectangle 9,14 11,16"
png step_indicator_1_2 60 36 "$BG" -fill "$ACCENT" -draw "circle 20,18 20,13" \
    -fill "$GREY" -draw "circle 40,18 40,14"
png step_indicator_2_2 60 36 "$BG" -fill "$GREY" -draw "circle 20,18 20,14" \
    -fill "$ACCENT" -draw "circle 40,18 40,13"

# shield NAME W H COLOUR CX TOP SCALE EXTRA...
shield() {
    local name=$1 w=$2 h=$3 colour=$4 cx=$5 top=$6 s=$7
    shift 7
    local l=$((cx - 40 * s)) r=$((cx + 40 * s)) m=$((top + 50 * s)) b=$((top + 100 * s))
    png "$name" "$w" "$h" "$BG" -fill none -stroke "$colour" -strokewidth 4 \
        -draw "path 'M $cx,$top L $r,$((top + 14 * s)) L $r,$m Q $r,$((b - 14 * s)) $cx,$b Q $l,$((b - 14 * s)) $l,$m L $l,$((top + 14 * s)) Z'" \
        "$@"
}
shield icon_security_disabled 100 128 "$GREY" 50 10 1 -draw "line 30,90 70,30"
shield icon_security_enabled 100 128 "$ACCENT" 50 10 1 -strokewidth 5 -draw "line 32,60 45,74" -draw "line 45,74 70,46"
shield icon_security_shield_fp 224 214 "$GREY" 112 8 2 -strokewidth 3 \
    -draw "line 112,100 112,140" -stroke none -fill "$GREY" -draw "$(sector 112 102 32 3 180 360)" \
    -draw "$(sector 112 102 20 3 160 380)"
shield icon_security_shield_no_fp_secu_off 224 214 "$GREY" 112 8 2 -draw "line 72,170 152,50"
shield icon_security_shield_no_fp_secu_on 224 214 "$ACCENT" 112 8 2 -strokewidth 6 \
    -draw "line 76,110 102,138" -draw "line 102,138 150,84"

# Fingerprint ridges inside a W x W square centred at C.
ridges() {
    local c=$1 colour=$2 k args=()
    for k in 10 18 26 34 42; do
        args+=(-draw "$(sector "$c" "$c" "$k" 3 $((150 + k)) $((390 - k)))")
    done
    printf '%s\n' -stroke none -fill "$colour" "${args[@]}"
}
mapfile -t RIDGES_120 < <(ridges 60 "$GREY")
png fingerprint_progress_error 120 120 none -fill none -stroke "$ERROR" -strokewidth 4 \
    -draw "circle 60,60 60,4" "${RIDGES_120[@]/$GREY/$ERROR}"

# --- Animations ------------------------------------------------------------------------
frame_name() { printf '%s_%05d' "$1" "$2"; }

# Spinners: an accent arc turning once over the frames.
spinner() {
    local name=$1 count=$2 size=$3 i a
    for ((i = 0; i < count; i++)); do
        a=$((i * 360 / count))
        png "$(frame_name "$name" "$i")" "$size" "$size" none -fill none -strokewidth 3 \
            -stroke "rgba(255,255,255,0.15)" -draw "circle $((size / 2)),$((size / 2)) $((size / 2)),2" \
            -stroke none -fill "$ACCENT" -draw "$(sector $((size / 2)) $((size / 2)) $((size / 2 - 2)) 3 "$a" $((a + 100)))"
    done
}
spinner loading 45 30
spinner update_loading 20 36

# Validity marks, 18 x 18, ten frames: a disc grows and its mark appears.
# mark_frames NAME FROM_COLOUR TO_COLOUR FROM_MARK TO_MARK
CHECK=(-draw "line 5,9 8,12" -draw "line 8,12 13,6")
CROSS=(-draw "line 6,6 12,12" -draw "line 12,6 6,12")
# mark_frames NAME FROM_COLOUR|none TO_COLOUR FROM_MARK(check|cross) TO_MARK
mark_frames() {
    local name=$1 c0=$2 c1=$3 m0=$4 m1=$5 i colour mark radius
    local marks=()
    for ((i = 0; i < 10; i++)); do
        if ((i < 5)); then colour=$c0 mark=$m0; else colour=$c1 mark=$m1; fi
        radius=8
        if [ "$c0" = none ]; then radius=$((2 + i * 6 / 9)); colour=$c1 mark=$m1; fi
        if [ "$mark" = check ]; then marks=("${CHECK[@]}"); else marks=("${CROSS[@]}"); fi
        png "$(frame_name "$name" "$i")" 18 18 none -fill "$colour" \
            -draw "circle 9,9 9,$((9 - radius))" -stroke white -strokewidth 2 "${marks[@]}"
    done
}
mark_frames done none "$ACCENT" check check
mark_frames error none "$ERROR" cross cross
mark_frames error_done "$ERROR" "$ACCENT" cross check
mark_frames done_error "$ACCENT" "$ERROR" check cross

# Fingerprint guide: ridges with an accent ring pulsing outwards.
mapfile -t RIDGES_GUIDE < <(ridges 122 "$DIM")
for ((i = 0; i < 44; i++)); do
    r=$((50 + i * 70 / 43))
    png "$(frame_name fp_guide "$i")" 244 248 none "${RIDGES_GUIDE[@]}" \
        -fill none -stroke "rgba(62,184,255,$(printf '0.%02d' $((99 - i * 2))))" -strokewidth 3 \
        -draw "circle 122,124 122,$((124 - r))"
done
# Enrolment progress: an accent ring closing around the ridges.
for ((i = 0; i < 30; i++)); do
    png "$(frame_name fingerprint_progress "$i")" 120 120 none "${RIDGES_120[@]}" \
        -fill "$ACCENT" -draw "$(sector 60 60 56 4 270 $((270 + (i + 1) * 360 / 30)))"
done
for ((i = 0; i < 28; i++)); do
    s=$((i < 14 ? i : 14))
    png "$(frame_name fingerprint_success "$i")" 120 120 none -fill "$ACCENT" \
        -draw "circle 60,60 60,$((60 - 20 - s * 36 / 14))" -stroke white -strokewidth 6 \
        -draw "line 38,62 54,78" -draw "line 54,78 84,46"
done
# Disconnected: a drive whose cable plug slides away and back.
for ((i = 0; i < 39; i++)); do
    d=$(( (i < 20 ? i : 38 - i) * 3 ))
    png "$(frame_name Disconnected "$i")" 180 340 none -fill none -stroke "$DIM" -strokewidth 4 \
        -draw "roundrectangle 50,20 130,170 10,10" -draw "line 90,170 90,190" \
        -stroke "$ACCENT" -fill "$ACCENT" -draw "rectangle 80,$((200 + d)) 100,$((230 + d))" \
        -fill none -draw "line 90,$((230 + d)) 90,$((320))"
done

# --- Notice texts and fonts ------------------------------------------------------------
cp "$SRC"/notice_eu_gdpr/*.txt "$OUT/notice_eu_gdpr/"
cp "$SRC"/fonts/fonts.conf "$OUT/fonts/fonts.conf"
