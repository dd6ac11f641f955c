#!/usr/bin/env python3
"""Writes the blank Office Open XML documents of new files (docx, xlsx, pptx)
into resources/templates beside this folder. Deterministic: fixed entry
order and time stamps, deflated entries."""
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "templates")
XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_R = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "http://schemas.openxmlformats.org/package/2006/content-types"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"


def rels(*items):
    body = "".join(f'<Relationship Id="{i}" Type="{R}/{t}" Target="{tg}"/>' for i, t, tg in items)
    return XML + f'<Relationships xmlns="{PKG_R}">{body}</Relationships>'


def types(defaults, overrides):
    body = "".join(f'<Default Extension="{e}" ContentType="{c}"/>' for e, c in defaults)
    body += "".join(f'<Override PartName="{p}" ContentType="{c}"/>' for p, c in overrides)
    return XML + f'<Types xmlns="{CT}">{body}</Types>'


BASE_DEFAULTS = [("rels", "application/vnd.openxmlformats-package.relationships+xml"), ("xml", "application/xml")]
CORE_CT = "application/vnd.openxmlformats-package.core-properties+xml"
APP_CT = "application/vnd.openxmlformats-officedocument.extended-properties+xml"
CORE = XML + ('<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
              'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
              'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title></dc:title><dc:creator></dc:creator>'
              '</cp:coreProperties>')
APP = XML + ('<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
             '<Application>CorvaneSync</Application></Properties>')


def write(name, parts):
    path = os.path.join(OUT, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for part, text in parts:
            info = zipfile.ZipInfo(part, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, text.encode("utf-8"))


def docx():
    W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    main_ct = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
    write("blank.docx", [
        ("[Content_Types].xml", types(BASE_DEFAULTS, [("/word/document.xml", main_ct),
                                                      ("/docProps/core.xml", CORE_CT), ("/docProps/app.xml", APP_CT)])),
        ("_rels/.rels", rels(("rId1", "officeDocument", "word/document.xml"),
                             ("rId2", "extended-properties", "docProps/app.xml")).replace(
            "</Relationships>", '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/package/2006/'
            'relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>')),
        ("docProps/core.xml", CORE),
        ("docProps/app.xml", APP),
        ("word/document.xml", XML + f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body><w:p/>'
                                    '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" '
                                    'w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>'
                                    '</w:sectPr></w:body></w:document>'),
    ])


def xlsx():
    S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    ct = "application/vnd.openxmlformats-officedocument.spreadsheetml."
    write("blank.xlsx", [
        ("[Content_Types].xml", types(BASE_DEFAULTS, [("/xl/workbook.xml", ct + "sheet.main+xml"),
                                                      ("/xl/worksheets/sheet1.xml", ct + "worksheet+xml"),
                                                      ("/xl/styles.xml", ct + "styles+xml"),
                                                      ("/docProps/app.xml", APP_CT)])),
        ("_rels/.rels", rels(("rId1", "officeDocument", "xl/workbook.xml"),
                             ("rId2", "extended-properties", "docProps/app.xml"))),
        ("docProps/app.xml", APP),
        ("xl/workbook.xml", XML + f'<workbook xmlns="{S}" xmlns:r="{R}"><sheets>'
                                  '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", rels(("rId1", "worksheet", "worksheets/sheet1.xml"),
                                            ("rId2", "styles", "styles.xml"))),
        ("xl/worksheets/sheet1.xml", XML + f'<worksheet xmlns="{S}"><sheetData/></worksheet>'),
        ("xl/styles.xml", XML + f'<styleSheet xmlns="{S}">'
                                '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
                                '<fills count="2"><fill><patternFill patternType="none"/></fill>'
                                '<fill><patternFill patternType="gray125"/></fill></fills>'
                                '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
                                '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
                                '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
                                '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
                                '</styleSheet>'),
    ])


def theme():
    def srgb(c):
        return f'<a:srgbClr val="{c}"/>'
    colours = [("dk1", '<a:sysClr val="windowText" lastClr="000000"/>'), ("lt1", '<a:sysClr val="window" lastClr="FFFFFF"/>'),
               ("dk2", srgb("1F2937")), ("lt2", srgb("E5E7EB")), ("accent1", srgb("2F6BFF")), ("accent2", srgb("F59E0B")),
               ("accent3", srgb("10B981")), ("accent4", srgb("EF4444")), ("accent5", srgb("8B5CF6")),
               ("accent6", srgb("06B6D4")), ("hlink", srgb("2563EB")), ("folHlink", srgb("7C3AED"))]
    clr = "".join(f"<a:{n}>{v}</a:{n}>" for n, v in colours)
    font = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>'
    solid = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    line = f'<a:ln w="9525">{solid}</a:ln>'
    return XML + (f'<a:theme xmlns:a="{A}" name="Blank"><a:themeElements><a:clrScheme name="Blank">{clr}</a:clrScheme>'
                  f'<a:fontScheme name="Blank"><a:majorFont>{font}</a:majorFont><a:minorFont>{font}</a:minorFont>'
                  f'</a:fontScheme><a:fmtScheme name="Blank"><a:fillStyleLst>{solid * 3}</a:fillStyleLst>'
                  f'<a:lnStyleLst>{line * 3}</a:lnStyleLst>'
                  f'<a:effectStyleLst>{"<a:effectStyle><a:effectLst/></a:effectStyle>" * 3}</a:effectStyleLst>'
                  f'<a:bgFillStyleLst>{solid * 3}</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>')


def pptx():
    ct = "application/vnd.openxmlformats-officedocument.presentationml."
    sp_tree = ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
               '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
               '<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree></p:cSld>')
    layout_tree = sp_tree.replace("<p:cSld>", '<p:cSld name="Blank">')
    ns = f'xmlns:a="{A}" xmlns:r="{R}" xmlns:p="{P}"'
    clr_map = ('<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
               'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>')
    write("blank.pptx", [
        ("[Content_Types].xml", types(BASE_DEFAULTS, [
            ("/ppt/presentation.xml", ct + "presentation.main+xml"),
            ("/ppt/slideMasters/slideMaster1.xml", ct + "slideMaster+xml"),
            ("/ppt/slideLayouts/slideLayout1.xml", ct + "slideLayout+xml"),
            ("/ppt/slides/slide1.xml", ct + "slide+xml"),
            ("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
            ("/docProps/app.xml", APP_CT)])),
        ("_rels/.rels", rels(("rId1", "officeDocument", "ppt/presentation.xml"),
                             ("rId2", "extended-properties", "docProps/app.xml"))),
        ("docProps/app.xml", APP),
        ("ppt/presentation.xml", XML + f'<p:presentation {ns}>'
                                       '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
                                       '<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst>'
                                       '<p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>'
                                       '</p:presentation>'),
        ("ppt/_rels/presentation.xml.rels", rels(("rId1", "slideMaster", "slideMasters/slideMaster1.xml"),
                                                 ("rId2", "slide", "slides/slide1.xml"),
                                                 ("rId3", "theme", "theme/theme1.xml"))),
        ("ppt/slideMasters/slideMaster1.xml", XML + f'<p:sldMaster {ns}>{sp_tree}{clr_map}'
                                                    '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/>'
                                                    '</p:sldLayoutIdLst></p:sldMaster>'),
        ("ppt/slideMasters/_rels/slideMaster1.xml.rels", rels(("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
                                                              ("rId2", "theme", "../theme/theme1.xml"))),
        ("ppt/slideLayouts/slideLayout1.xml", XML + f'<p:sldLayout {ns} type="blank" preserve="1">'
                                                    + layout_tree +
                                                    '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>'),
        ("ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels(("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))),
        ("ppt/slides/slide1.xml", XML + f'<p:sld {ns}>{sp_tree}<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>'),
        ("ppt/slides/_rels/slide1.xml.rels", rels(("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"))),
        ("ppt/theme/theme1.xml", theme()),
    ])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    docx()
    xlsx()
    pptx()
