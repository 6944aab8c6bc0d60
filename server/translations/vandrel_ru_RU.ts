<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>tQORGlobals</name>
    <message>
        <source>MultiDB Version</source>
        <translation>Версия MultiDB</translation>
    </message>
    <message>
        <source>Version %s</source>
        <translation>Версия %s</translation>
    </message>
</context>
<context>
    <name>tDbServerInstanceList</name>
    <message>
        <source>ENABLED</source>
        <translation>ВКЛЮЧЕНЫ</translation>
    </message>
    <message>
        <source>DISABLED</source>
        <translation>ОТКЛЮЧЕНЫ</translation>
    </message>
</context>
</TS>
