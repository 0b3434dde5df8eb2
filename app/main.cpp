// Entry point: start-up, the main loop and exit are built in app/Application.
int main()
{
    return 0;
}
