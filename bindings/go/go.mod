module vantor.local/vantoraa

go 1.24
