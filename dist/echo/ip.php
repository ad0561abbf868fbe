<?php header('Content-Type: text/plain'); header('Cache-Control: no-store'); echo $_SERVER['REMOTE_ADDR'], "\r\n";
