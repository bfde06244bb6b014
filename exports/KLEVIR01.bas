Attribute VB_Name = "KLEVIR01"
' KLEVIR01: declarations of the 36 exports for a Visual Basic host.
'
' Types as in KLEVIR01.h: int32_t = Long, int16_t = Integer, uint8_t = Byte.
' Text going in is ByVal String (Visual Basic hands the DLL a zero-terminated
' ANSI copy); text coming back is ByRef String, a host string that the
' library replaces. Character tables (256 bytes) and search areas (128
' bytes) are Byte arrays passed by their first element: Tables(0).
' Group separators and the tag list separator are Chr$(255).
'
' A search area is filled by BasInitSearchArea only when its first byte is
' Asc("A"): set Area(0) = 65 first. The library is not reentrant.
Option Explicit

' The limits a host has to respect.
Public Const KLEVIR_MAX_HIGHEST_RECORD As Long = 524279   ' highest record number of an index
Public Const KLEVIR_MAX_RECORDS As Long = 524280   ' record numbers 0 to KLEVIR_MAX_HIGHEST_RECORD
Public Const KLEVIR_MAX_BLOCKS As Long = 65536   ' blocks of a search file
Public Const KLEVIR_BLOCK_BYTES As Long = 512   ' bytes of a search file block
Public Const KLEVIR_SEARCH_TAIL_BYTES As Long = 528   ' the two tables and the trailer behind the blocks
Public Const KLEVIR_MAX_KEY_BYTES As Long = 199   ' bytes of a word usable as a key
Public Const KLEVIR_FIRST_TAG_CODE As Long = 2   ' the code of the first name of a tag list
Public Const KLEVIR_MAX_TAG_NAMES As Long = 124   ' names a tag list can hold (codes 2 to 125)
Public Const KLEVIR_MAX_TAG_NAME_BYTES As Long = 69   ' bytes of a tag name that can match
Public Const KLEVIR_SEARCH_TAG_CODES As Long = 128   ' tag codes a search can select (0 to 127)
Public Const KLEVIR_MAX_GROUPS As Long = 5   ' groups of a query
Public Const KLEVIR_MAX_GROUP_BYTES As Long = 199   ' bytes of one query group
Public Const KLEVIR_MAX_TEXT_BYTES As Long = 29999   ' bytes of a host string plain markup takes
Public Const KLEVIR_MAX_MARKUP_BYTES As Long = 19999   ' bytes tagged and ordered markup take

' DskOpenFile styles
Public Const KLEVIR_OF_READ As Integer = &H0
Public Const KLEVIR_OF_WRITE As Integer = &H1
Public Const KLEVIR_OF_READWRITE As Integer = &H2
Public Const KLEVIR_OF_CREATE As Integer = &H1000

' Files: the handle or -1; 0 or -1.
Public Declare Function DskOpenFile Lib "KLEVIR01.dll" (ByVal FileName As String, ByVal Style As Integer) As Long
Public Declare Function DskCloseFile Lib "KLEVIR01.dll" (ByVal File As Integer) As Long

' Progress window: nonzero when created and painted; VBUtl shows status string Id (1 to 7).
Public Declare Function CreateIndexWindow Lib "KLEVIR01.dll" (ByVal Title As String) As Long
Public Declare Sub DestroyIndexWindow Lib "KLEVIR01.dll" ()
Public Declare Sub VBUtl Lib "KLEVIR01.dll" (ByVal Id As Long, ByVal Value As Long)

' Character tables: Dim Clew(255) As Byte, Norm(255) As Byte.
Public Declare Sub IndInitClewTable Lib "KLEVIR01.dll" (ByRef Table As Byte)
Public Declare Sub IndInitNormTable Lib "KLEVIR01.dll" (ByRef Table As Byte)

' Indexing. Tag codes of 192 and more write nothing.
Public Declare Sub IndSaveRecord Lib "KLEVIR01.dll" (ByRef Clew As Byte, ByRef Norm As Byte, ByVal File As Integer, ByVal Text As String, ByVal TagCode As Byte, ByVal Record As Long, ByVal Highest As Long)
' Tag names, each followed by Chr$(255); returns the number of names plus 2.
Public Declare Function IndInitTagTable Lib "KLEVIR01.dll" (ByVal TagList As String) As Long
Public Declare Sub IndSaveTaggedRecord Lib "KLEVIR01.dll" (ByRef Clew As Byte, ByRef Norm As Byte, ByVal File As Integer, ByVal Text As String, ByVal Record As Long, ByVal Highest As Long)

' Sorting: sorts InFile into OutFile and deletes InFile; 0 or 1.
Public Declare Function FastSort Lib "KLEVIR01.dll" (ByVal InFile As String, ByVal OutFile As String) As Long

' Building: 0 or -1; closes WordList in every case. The norm table comes first.
Public Declare Function IndCreateIndex Lib "KLEVIR01.dll" (ByVal SearchFileName As String, ByRef Norm As Byte, ByRef Clew As Byte, ByVal WordList As Integer, ByVal Highest As Long) As Integer

' Search state: 0 and the new search file in SearchFile, or 1.
Public Declare Function BasLoadSearchFile Lib "KLEVIR01.dll" (ByVal File As Integer, ByRef SearchFile As Long) As Integer
Public Declare Sub BasDestroySearchFile Lib "KLEVIR01.dll" (ByVal SearchFile As Long)
' Dim Area(127) As Byte.
Public Declare Sub BasInitSearchArea Lib "KLEVIR01.dll" (ByRef Area As Byte, ByVal Value As Integer)
Public Declare Sub BasSetSearchTag Lib "KLEVIR01.dll" (ByRef Area As Byte, ByVal Tag As Integer, ByVal Value As Byte)

' Queries: up to five groups, each ended by Chr$(255); "$REV$" negates a group.
Public Declare Function BasMakeSearch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Query As String, ByRef Area As Byte) As Integer
Public Declare Function BasAppendSearch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Query As String, ByRef Area As Byte) As Integer
Public Declare Sub BasPrepareDefinedSearch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Query As String, ByRef Area As Byte, ByVal KeepRaw As Long)

' Match navigation: Position -1 is the place before the first record.
Public Declare Function BasFirstOccurMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Position As Long) As Long
Public Declare Function BasNextOccurMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Position As Long) As Integer
Public Declare Function BasPrevOccurMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Position As Long) As Integer
Public Declare Function BasQMatches Lib "KLEVIR01.dll" (ByVal SearchFile As Long) As Long
Public Declare Function BasSetMatchNumber Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal N As Long) As Long
Public Declare Sub BasSetSearchPageLow Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Record As Long)
Public Declare Function IntQSearchPage Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Record As Long) As Long
Public Declare Sub IntInsertPageAddress Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Record As Long)
Public Declare Sub IntMakeEmptySearch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByVal Fill As Integer)

' Markup: Text comes back marked up.
Public Declare Function BasMarkUpTextMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Text As String, ByVal OpenMark As String, ByVal CloseMark As String) As Integer
Public Declare Sub IndTest Lib "KLEVIR01.dll" (ByVal Unused As Long)
Public Declare Function BasMarkUpTaggedTextMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Text As String, ByVal OpenMark As String, ByVal CloseMark As String) As Integer
Public Declare Function BasOrderTextMatch Lib "KLEVIR01.dll" (ByVal SearchFile As Long, ByRef Text As String, ByVal OpenMark As String, ByVal CloseMark As String, ByVal InOrder As Integer, ByVal MaxGap As Integer, ByVal RawWords As Integer) As Integer

' Host utilities.
Public Declare Function ImportOneEntry Lib "KLEVIR01.dll" (ByRef Text As String, ByVal File As Integer, ByVal Convert As Integer) As Integer
Public Declare Sub ConvertHTMLText Lib "KLEVIR01.dll" (ByRef Text As String)
Public Declare Function GetTagPos Lib "KLEVIR01.dll" (ByVal Text As String, ByVal Pos As Long) As Long
Public Declare Function SelectFont Lib "KLEVIR01.dll" (ByRef FaceName As String, ByRef Size As Integer, ByRef Colour As Long, ByRef Bold As Integer, ByRef Italic As Integer, ByRef Underline As Integer) As Integer
