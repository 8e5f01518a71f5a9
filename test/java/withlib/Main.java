package withlib;

/** A test application whose main class needs a class from a library jar. */
public final class Main {
    public static void main(String[] args) {
        System.out.println("greeting=[" + greeting.Greeting.text() + "]");
    }
}
